// The page side of the shell, bundled into each local page that talks to the native side. It puts nothing on
// window: a page reaches it only through these imports.

export { invoke, transformCallback, unregisterCallback } from "./ipc.js";
export { Channel } from "./channel.js";
export { Resource } from "./resource.js";
export { listen } from "./event.js";
export { check, Update } from "./updater.js";
export { relaunch } from "./process.js";
