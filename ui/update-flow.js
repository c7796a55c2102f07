// The life of a downloaded update on the control page: "idle" until a download has ended, then "ready", then
// "installing" while the three steps of an installation run. A failed step puts it back to "ready"; nothing leads
// back to "idle", so once an update is ready no further check runs.

export class UpdateFlow {
  constructor({ prepare, install, restart, changed = () => {} }) {
    this.prepare = prepare;
    this.install = install;
    this.restart = restart;
    this.changed = changed;
    this.state = "idle";
  }

  set(state) {
    this.state = state;
    this.changed(state);
  }

  ready() {
    this.set("ready");
  }

  // A call outside "ready" (a second click while one runs) does nothing.
  async apply() {
    if (this.state !== "ready") return;
    this.set("installing");
    try {
      await this.prepare();
      await this.install();
      await this.restart();
    } catch (failure) {
      this.set("ready");
      throw failure;
    }
  }
}
