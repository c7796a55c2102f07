// The page's one way to the native side: WebKit's script message handler "moldura" with reply. A call is the JSON
// text {"cmd": <full command name>, "payload": <object>}; its reply is the JSON text of {ok: true, value} or
// {ok: false, error}, parsed here so that objects keep the order of their members as the native side wrote them.
//
// The native side never runs script in the page, so whatever it has to tell the page (callbacks, channel messages,
// events) it hands over as the reply to the one "moldura:receive" call that the page keeps outstanding.

const handler = window.webkit?.messageHandlers?.moldura;

const callbacks = new Map();
// "idle" until the first callback exists, "running" while a receive call is outstanding, "stopped" for good once the
// native side has refused one.
let loop = "idle";

// Never throws: a message the handler refuses at once is a rejection like any other.
function post(cmd, payload) {
  return new Promise((resolve) => {
    if (!handler) throw new Error("moldura: the page-to-native channel is not available");
    resolve(handler.postMessage(JSON.stringify({ cmd, payload })));
  }).then(parse);
}

function parse(text) {
  if (typeof text !== "string") return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function isReply(reply) {
  return reply !== null && typeof reply === "object" && typeof reply.ok === "boolean";
}

export function invoke(cmd, payload = {}) {
  return post(cmd, payload).then((reply) => {
    if (!isReply(reply)) throw new Error(`moldura: malformed reply to ${cmd}`);
    if (!reply.ok) throw reply.error;
    return reply.value;
  });
}

// A callback that throws must not take the others, or the loop, down with it.
function report(failure) {
  if (typeof window.reportError === "function") window.reportError(failure);
  else console.error(failure);
}

function deliver(delivery) {
  const entry = callbacks.get(delivery?.callback);
  if (!entry) return;
  if (entry.once) callbacks.delete(delivery.callback);
  try {
    entry.fn(delivery.payload);
  } catch (failure) {
    report(failure);
  }
}

function receive() {
  post("moldura:receive", {}).then(
    (reply) => {
      if (!isReply(reply) || !reply.ok || !Array.isArray(reply.value)) {
        loop = "stopped";
        return;
      }
      for (const delivery of reply.value) deliver(delivery);
      receive();
    },
    () => {
      loop = "stopped";
    },
  );
}

function startReceiving() {
  if (loop !== "idle" || !handler) return;
  loop = "running";
  receive();
}

function freshId() {
  const word = new Uint32Array(1);
  do crypto.getRandomValues(word);
  while (callbacks.has(word[0]));
  return word[0];
}

export function transformCallback(fn, once = false) {
  const id = freshId();
  callbacks.set(id, { fn, once });
  startReceiving();
  return id;
}

export function unregisterCallback(id) {
  callbacks.delete(id);
}
