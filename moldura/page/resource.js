// A handle on an object that lives on the native side (an update, a downloaded package) until the page closes it.

import { invoke } from "./ipc.js";

export class Resource {
  #rid;

  constructor(rid) {
    this.#rid = rid;
  }

  get rid() {
    return this.#rid;
  }

  close() {
    return invoke("plugin:resources|close", { rid: this.#rid });
  }
}

Object.freeze(Resource.prototype);
Object.freeze(Resource);
