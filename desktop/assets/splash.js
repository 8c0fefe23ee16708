// Starts Mirel from the splash page: asks the shell to connect to Mirel Core, and retries a
// few times while the core is still starting. On success the shell moves the window to the
// core's page, so there is nothing more to do here. When the core's page has stopped (its
// process ended), the shell brings this page back saying why and whether to try again a
// little later or to wait for the user.
"use strict";

const MAX_TRIES = 6;
const RETRY_DELAY_MS = 5000;
const PAGE_ENDED = {
  crashed: "Mirel's page stopped: its process ended unexpectedly.",
  memory: "Mirel's page stopped: it used too much memory.",
};

const state = document.getElementById("state");
const detail = document.getElementById("detail");
const tech = document.getElementById("tech");
const raw = document.getElementById("raw");
const retry = document.getElementById("retry");

let tries = 0;

function invokeConnect() {
  // A missing page API throws here; the promise turns that into one more failed attempt.
  return new Promise((resolve) => resolve(window.__SHELL__.invoke("connect", {})));
}

function failed(reason) {
  tries += 1;
  console.error("Mirel connect failed:", reason);
  raw.textContent = String(reason);
  tech.hidden = false;
  state.textContent = "Mirel isn't available yet.";
  if (tries < MAX_TRIES) {
    detail.textContent = "Mirel may still be starting. Trying again in a few seconds…";
    setTimeout(connect, RETRY_DELAY_MS);
  } else {
    detail.textContent =
      "Mirel couldn't start. Try again, or restart your computer if it keeps happening.";
    retry.hidden = false;
  }
}

function connect() {
  retry.hidden = true;
  tech.hidden = true;
  state.textContent = "Starting Mirel…";
  detail.textContent = "";
  // On success the window is already leaving this page.
  invokeConnect().catch(failed);
}

retry.addEventListener("click", () => {
  tries = 0;
  connect();
});

const shown = new URLSearchParams(location.search);
const ended = Object.hasOwn(PAGE_ENDED, shown.get("page-ended"))
  ? PAGE_ENDED[shown.get("page-ended")]
  : null;
if (ended === null) {
  connect();
} else {
  if (shown.get("then") === "wait") tries = MAX_TRIES - 1;
  failed(ended);
}
