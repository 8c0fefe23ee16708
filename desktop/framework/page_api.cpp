#include "page_api.h"

namespace framework {

std::string page_api_script() {
    // Captures fetch and JSON before any page script runs, so a page cannot intercept its own
    // calls by replacing them later.
    return R"JS((function () {
  "use strict";
  if (window.__SHELL__) return;
  var key = "__INVOKE_KEY__";
  var fetch = window.fetch.bind(window);
  var stringify = JSON.stringify, parse = JSON.parse;
  var Promise_ = Promise;
  function invoke(command, args) {
    var body;
    try {
      body = stringify({ cmd: String(command), args: args === undefined ? {} : args, key: key });
    } catch (error) {
      return Promise_.reject(String(error));
    }
    return fetch("ipc://localhost/" + encodeURIComponent(String(command)), {
      method: "POST",
      headers: { "Content-Type": "text/plain" },
      body: body
    }).then(function (response) {
      return response.text().then(function (text) {
        var value;
        try { value = parse(text); } catch (error) { value = text; }
        if (response.ok) return value;
        throw value;
      });
    }, function (error) {
      throw String(error);
    });
  }
  // Extensible, so that plugins' page scripts can attach their operations; invoke itself
  // cannot be replaced.
  var api = {};
  Object.defineProperty(api, "invoke", { value: invoke, writable: false, configurable: false });
  Object.defineProperty(window, "__SHELL__", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";
}

std::string with_invoke_key(std::string script, std::string_view key) {
    std::size_t at = 0;
    while ((at = script.find(kInvokeKeyPlaceholder, at)) != std::string::npos) {
        script.replace(at, kInvokeKeyPlaceholder.size(), key);
        at += key.size();
    }
    return script;
}

}  // namespace framework
