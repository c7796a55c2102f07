// Events sent by the native side to this page's window. Each one reaches the handler as {event, id, payload}.

import { invoke, transformCallback, unregisterCallback } from "./ipc.js";

export async function listen(event, handler) {
  const callback = transformCallback(handler);
  let eventId;
  try {
    eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback });
  } catch (failure) {
    unregisterCallback(callback);
    throw failure;
  }
  // The handler stops at once; an event already on its way is dropped rather than delivered late.
  return () => {
    unregisterCallback(callback);
    return invoke("plugin:event|unlisten", { event, eventId });
  };
}
