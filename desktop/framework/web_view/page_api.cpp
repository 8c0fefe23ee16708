#include "web_view/page_api.h"

namespace framework {

std::string page_api_script() {
    // The channel's key must stay out of page script's reach, whatever the page changes before
    // or after its first call. So everything invoke uses is taken here, before any page script
    // runs, and called only through Reflect.apply; the key lives in this closure and in a
    // request body built by hand, never in an object a page prototype, getter, setter or
    // toJSON could see. Objects handed to the engine have no prototype, and the engine's
    // promises are awaited with their own constructor set, so neither `then` nor a species
    // getter is looked up.
    return R"JS((function () {
  "use strict";
  if (window.__SHELL__) return;
  var key = "__INVOKE_KEY__";
  var global = window;
  var apply = Reflect.apply;
  var defineProperty = Object.defineProperty;
  var fetch = global.fetch;
  var stringify = JSON.stringify, parse = JSON.parse;
  var encode = encodeURIComponent;
  var toText = String;
  var BuiltinPromise = Promise;
  var responseText = Response.prototype.text;
  var responseOk = Object.getOwnPropertyDescriptor(Response.prototype, "ok").get;

  function settled(promise) {
    defineProperty(promise, "constructor", { __proto__: null, value: BuiltinPromise });
    return promise;
  }
  function request(name, argsText) {
    var body = '{"cmd":' + stringify(name) +
               (typeof argsText === "string" ? ',"args":' + argsText : "") +
               ',"key":"' + key + '"}';
    return apply(fetch, global, ["ipc://localhost/" + encode(name),
                                 { __proto__: null, method: "POST", body: body }]);
  }
  async function invoke(command, args) {
    var response;
    try {
      var name = toText(command);
      response = await settled(request(name, args === undefined ? "{}" : stringify(args)));
    } catch (error) {
      throw toText(error);
    }
    var ok = apply(responseOk, response, []);
    var text = await settled(apply(responseText, response, []));
    var value;
    try { value = parse(text); } catch (error) { value = text; }
    if (ok) return value;
    throw value;
  }
  // Extensible, so that plugins' page scripts can attach their operations; invoke itself
  // cannot be replaced.
  var api = {};
  defineProperty(api, "invoke", { value: invoke, writable: false, configurable: false });
  defineProperty(global, "__SHELL__", {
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
