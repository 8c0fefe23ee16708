// mirel-desktop: the desktop shell.
#include "assets/builtin_assets.h"
#include "shell_main.h"

int main() {
    prepare_process();
    shell_main(builtin::assets, builtin::default_window_icon);
}
