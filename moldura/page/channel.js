// A channel carries a stream of messages from the native side, such as the progress of a download. The native side
// numbers them from 0 and ends with {index, end: true}; deliveries may overtake one another, so the channel puts
// them back in order before handing them on.

import { transformCallback, unregisterCallback } from "./ipc.js";

export class Channel {
  #id;
  #next = 0;
  #early = new Map();
  onmessage = () => {};

  constructor(onmessage) {
    if (onmessage) this.onmessage = onmessage;
    this.#id = transformCallback((delivery) => this.#receive(delivery));
  }

  get id() {
    return this.#id;
  }

  #receive(delivery) {
    this.#early.set(delivery.index, delivery);
    while (this.#early.has(this.#next)) {
      const current = this.#early.get(this.#next);
      this.#early.delete(this.#next);
      this.#next += 1;
      if (current.end) {
        this.#early.clear();
        unregisterCallback(this.#id);
        return;
      }
      this.onmessage(current.message);
    }
  }

  toJSON() {
    return `__CHANNEL__:${this.#id}`;
  }
}

Object.freeze(Channel.prototype);
Object.freeze(Channel);
