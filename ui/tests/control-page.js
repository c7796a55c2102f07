"use strict";
// The control page as the window shows it: the real index.html in jsdom, the page bundled as the build bundles it,
// a fake native side and a fake clock.

const fs = require("node:fs");
const path = require("node:path");
const { FakeBridge, flush } = require("../../moldura/page/tests/fake-bridge.js");
const { asModule, bundle, openWindow, root } = require("../../moldura/page/tests/page-harness.js");
const { FakeClock } = require("./fake-clock.js");

const html = fs.readFileSync(path.join(root, "ui/index.html"), "utf8");
const built = bundle("ui/control.js");
const script = asModule(built.code);

const BUTTONS = ["login", "continue", "retry", "devices", "check", "download", "install", "later"];

const channelOf = (call) => Number(/^__CHANNEL__:(\d+)$/.exec(call.payload.onEvent)[1]);

const APP_INFO = { version: "0.3.1", environment: "Sorvi", updater_ready: true, acceptance_test: false };

// Answers the shell gives unless a test says otherwise. Commands left out here stay open for the test to answer.
function standardAnswers(bridge, { info = APP_INFO, session = "connected", update = null } = {}) {
  bridge
    .answer("plugin:event|listen", 1)
    .answer("app_info", info)
    .answer("restore_session", session)
    .answer("plugin:updater|check", update);
}

class ControlPage {
  constructor({ answers = standardAnswers, options } = {}) {
    this.bridge = new FakeBridge();
    this.clock = new FakeClock();
    const { window } = openWindow({ html, bridge: this.bridge });
    this.window = window;
    this.document = window.document;
    this.clock.install(window);
    // jsdom lays nothing out, so it has no scrolling; the page's calls are recorded instead.
    this.focusLog = [];
    const log = this.focusLog;
    const copy = (options) => (options === undefined ? undefined : JSON.parse(JSON.stringify(options)));
    window.HTMLElement.prototype.scrollIntoView = function (options) {
      log.push(["scroll", this.id, copy(options)]);
    };
    const focus = window.HTMLElement.prototype.focus;
    window.HTMLElement.prototype.focus = function (options) {
      log.push(["focus", this.id, copy(options)]);
      return focus.call(this, options);
    };
    answers(this.bridge, options);
    this.channelIndex = new Map();
    this.windowBefore = Object.getOwnPropertyNames(window);
  }

  static async open(settings) {
    const page = new ControlPage(settings);
    page.window.eval(script);
    await flush();
    return page;
  }

  el(id) {
    return this.document.getElementById(id);
  }

  text(id) {
    return this.el(id).textContent;
  }

  // Which buttons are shown, and of those which can be pressed, e.g. {shown: [...], enabled: [...]}.
  buttons() {
    const shown = BUTTONS.filter((id) => !this.el(id).hidden);
    return { shown, enabled: shown.filter((id) => !this.el(id).disabled) };
  }

  disabled() {
    return BUTTONS.filter((id) => this.el(id).disabled);
  }

  async click(id) {
    this.el(id).click();
    await flush();
  }

  async focusWindow() {
    this.window.dispatchEvent(new this.window.FocusEvent("focus"));
    await flush();
  }

  // An event of the native side for this window, through the page's subscription.
  async emit(event, payload) {
    const [listen] = this.bridge.calls.filter((c) => c.cmd === "plugin:event|listen");
    await this.bridge.deliver({ callback: listen.payload.handler, payload: { event, id: 1, payload } });
  }

  // Progress of a download, on the channel that the page handed over with it, numbered on from the last message.
  async progress(download, ...messages) {
    const channel = channelOf(download);
    let index = this.channelIndex.get(channel) ?? 0;
    const deliveries = messages.map((message) => ({ callback: channel, payload: { index: index++, message } }));
    this.channelIndex.set(channel, index);
    await this.bridge.deliver(...deliveries);
  }

  async endChannel(download) {
    const channel = channelOf(download);
    const index = this.channelIndex.get(channel) ?? 0;
    await this.bridge.deliver({ callback: channel, payload: { index, end: true } });
  }
}

module.exports = { APP_INFO, BUTTONS, ControlPage, built, standardAnswers };
