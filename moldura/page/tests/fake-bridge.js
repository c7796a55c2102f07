"use strict";
// Plays the native end of the page bridge for page tests: the script message handler "moldura". It records every
// message, answers commands from a table or leaves them open for the test to answer, and holds the page's
// receive call until the test has something to deliver, as the native side does.

const assert = require("node:assert/strict");

// Lets every job the page has queued run. The page's flows wait only for promises and for the fake clock, so once
// this returns the page has done all it can until the test answers or moves the clock.
const flush = () => new Promise((resolve) => setImmediate(resolve));

class Call {
  constructor(cmd, payload, reply) {
    this.cmd = cmd;
    this.payload = payload;
    this.taken = false;
    this.answered = false;
    this.reply = (body) => {
      assert.equal(this.answered, false, `${cmd} answered twice`);
      this.answered = true;
      // The native side answers with the reply's JSON text.
      reply(JSON.stringify(body));
      return flush();
    };
  }

  resolve(value = null) {
    return this.reply({ ok: true, value });
  }

  reject(error) {
    return this.reply({ ok: false, error });
  }
}

class FakeBridge {
  constructor() {
    this.messages = []; // every text the page posted, in order, receive calls included
    this.calls = []; // every command call, receive calls excepted
    this.answers = new Map();
    this.outbox = [];
    this.receiver = null;
    this.receives = 0;
    this.refusing = false;
  }

  // A table answer: a value, or a function of the payload whose result (or thrown value) is the answer.
  answer(cmd, answer) {
    this.answers.set(cmd, typeof answer === "function" ? answer : () => answer);
    return this;
  }

  refuse(cmd, error) {
    return this.answer(cmd, () => {
      throw error;
    });
  }

  commands() {
    return this.calls.map((call) => call.cmd);
  }

  postMessage(text) {
    this.messages.push(text);
    assert.equal(typeof text, "string", "the page posts JSON text");
    const message = JSON.parse(text);
    assert.deepEqual(Object.keys(message), ["cmd", "payload"]);
    assert.equal(typeof message.payload, "object");
    if (message.cmd === "moldura:receive") return this.#receive();
    return new Promise((resolve) => {
      const call = new Call(message.cmd, message.payload, resolve);
      this.calls.push(call);
      const answer = this.answers.get(message.cmd);
      if (!answer) return;
      call.taken = true;
      Promise.resolve()
        .then(() => answer(message.payload))
        .then(
          (value) => call.reply({ ok: true, value: value ?? null }),
          (error) => call.reply({ ok: false, error }),
        );
    });
  }

  #receive() {
    assert.equal(this.receiver, null, "one receive call at a time");
    this.receives += 1;
    return new Promise((resolve) => {
      this.receiver = resolve;
      this.#hand();
    });
  }

  #hand() {
    if (this.receiver && this.refusing) {
      this.receiver(JSON.stringify({ ok: false, error: "refused" }));
      this.receiver = null;
    }
    if (!this.receiver || this.outbox.length === 0) return;
    const resolve = this.receiver;
    this.receiver = null;
    resolve(JSON.stringify({ ok: true, value: this.outbox.splice(0) }));
  }

  // Queues deliveries for the page; they travel together in the reply to the next receive call.
  deliver(...deliveries) {
    this.outbox.push(...deliveries);
    this.#hand();
    return flush();
  }

  // From now on the native side refuses the page's receive calls, the outstanding one included.
  refuseReceive() {
    this.refusing = true;
    this.#hand();
    return flush();
  }

  // The first command call of that name that the test has not taken yet; fails when the page has not sent one.
  async next(cmd) {
    await flush();
    const call = this.calls.find((c) => c.cmd === cmd && !c.taken);
    assert.ok(call, `the page has not sent ${cmd}; it sent: ${this.commands().join(", ")}`);
    call.taken = true;
    return call;
  }

  async sent(cmd) {
    await flush();
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

module.exports = { FakeBridge, flush };
