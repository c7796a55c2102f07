// The page side of the updater plugin: look for a newer version, download its package with progress, install it.

import { Channel } from "./channel.js";
import { invoke } from "./ipc.js";
import { Resource } from "./resource.js";

export class Update extends Resource {
  #bytes = null;

  constructor(description) {
    super(description.rid);
    this.currentVersion = description.currentVersion;
    this.version = description.version;
    this.date = description.date;
    this.body = description.body;
    this.rawJson = description.rawJson;
  }

  // The resource id of the downloaded package, once there is one.
  get bytesRid() {
    return this.#bytes?.rid ?? null;
  }

  // Progress arrives on onEvent as {event: "Started", data: {contentLength}}, {event: "Progress", data:
  // {chunkLength}} and {event: "Finished"}. Resolves with the downloaded package's resource id.
  async download(onEvent) {
    const channel = new Channel(onEvent);
    const rid = await invoke("plugin:updater|download", { onEvent: channel, rid: this.rid });
    this.#bytes = new Resource(rid);
    return rid;
  }

  install() {
    return invoke("plugin:updater|install", { updateRid: this.rid, bytesRid: this.bytesRid });
  }

  // The downloaded package goes first: it belongs to the update.
  async close() {
    if (this.#bytes) {
      await this.#bytes.close();
      this.#bytes = null;
    }
    await super.close();
  }
}

Object.freeze(Update.prototype);
Object.freeze(Update);

export async function check(options = {}) {
  const description = await invoke("plugin:updater|check", { timeout: options.timeout });
  return description == null ? null : new Update(description);
}
