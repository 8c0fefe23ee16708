// Folders that only their owner may use, made with the mode they need whatever the umask:
// under a umask such as 0777, mkdir alone would leave a folder even its owner cannot enter.
#pragma once

// Makes the folder `path`, mode 0700; one that exists is left as it is. 0, or the error of
// what failed.
int make_private_folder(const char* path);

// Makes the folder `path`, mode 0700, or gives a folder of the process's own that exists mode
// 0700 again (an earlier umask or a chmod may have left it unusable). 0, or an error: ENOTDIR
// when something else stands there (a symbolic link included), EPERM when another account
// owns it, or the error of what failed.
int keep_private_folder(const char* path);
