// One page-to-native call: the command, its arguments, the calling window and the means to
// answer the page. The page's promise settles exactly once.
#pragma once

#include <memory>
#include <string>

#include "support/json.h"
#include "web_view/window.h"

namespace framework {

// Answers one call. Copies share the call; the first resolve or reject settles it, later
// ones do nothing. Usable from any thread. When the last copy goes without an answer, the
// call is rejected, so no page waits for ever.
class Responder {
  public:
    struct State;
    Responder() = default;
    explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void resolve(Json value) const;
    void reject(std::string message) const;

  private:
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string command;
    Json args;
    Window window;  // the calling web view's window
    Responder responder;
};

}  // namespace framework
