"use strict";
// The page's timers under the test's hand: time moves only when the test advances it, and every timer that falls
// due on the way runs at its own moment, with the page's jobs run in between.

const { flush } = require("../../moldura/page/tests/fake-bridge.js");

class FakeClock {
  now = 0;
  #timers = new Map();
  #nextId = 1;

  install(window) {
    window.setTimeout = (fn, delay = 0, ...args) => this.#add(fn, delay, args, false);
    window.setInterval = (fn, delay = 0, ...args) => this.#add(fn, delay, args, true);
    window.clearTimeout = (id) => this.#timers.delete(id);
    window.clearInterval = (id) => this.#timers.delete(id);
  }

  #add(fn, delay, args, repeat) {
    const id = this.#nextId++;
    const interval = Math.max(0, Number(delay) || 0);
    this.#timers.set(id, { id, fn, args, repeat, interval, at: this.now + interval, since: this.now });
    return id;
  }

  // The timers that are waiting, in the order they were set: {interval, repeat, since, at}.
  timers() {
    return [...this.#timers.values()].map(({ interval, repeat, since, at }) => ({ interval, repeat, since, at }));
  }

  async advance(ms) {
    const end = this.now + ms;
    await flush();
    for (;;) {
      let due = null;
      for (const timer of this.#timers.values())
        if (timer.at <= end && (!due || timer.at < due.at || (timer.at === due.at && timer.id < due.id))) due = timer;
      if (!due) break;
      this.now = due.at;
      if (due.repeat) due.at += Math.max(1, due.interval);
      else this.#timers.delete(due.id);
      due.fn(...due.args);
      await flush();
    }
    this.now = end;
  }
}

module.exports = { FakeClock };
