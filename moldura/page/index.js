// The page side of the shell: commands go to the native side as JSON text over the script message handler
// "moldura", and each call is answered once with {"ok": true, "value": …} or {"ok": false, "error": …}.

function channel() {
  const handler = window.webkit?.messageHandlers?.moldura;
  if (!handler) throw new Error("moldura: the page-to-native channel is not available");
  return handler;
}

// The reply may come back as the JSON text itself or already as an object, depending on the web view.
function unwrap(reply) {
  const answer = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (answer === null || typeof answer !== "object" || typeof answer.ok !== "boolean")
    throw new Error("moldura: malformed reply");
  if (!answer.ok) throw answer.error;
  return answer.value;
}

export async function invoke(command, payload = {}) {
  const text = JSON.stringify({ cmd: command, payload });
  const reply = await channel().postMessage(text);
  return unwrap(reply);
}
