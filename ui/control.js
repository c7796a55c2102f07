// The control window's page: shows the version, checks the saved session, signs in through the system browser,
// looks for updates at start and every six hours, and restarts into a downloaded update when the user asks.

import { check, invoke, listen, relaunch } from "../moldura/page/index.js";
import { UpdateFlow } from "./update-flow.js";

const CHECK_TIMEOUT_MS = 25_000;
const POLL_INTERVAL_MS = 4_000;
const UPDATE_INTERVAL_MS = 6 * 60 * 60 * 1000;

let authBusy = false;
let checking = false;
let info;
let update;

const el = (id) => document.getElementById(id);

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function error(message) {
  if (message === undefined) el("error").textContent = "";
  else el("error").textContent = message instanceof Error ? message.message : String(message);
}

function status(text) {
  el("status").textContent = text;
}

function updateStatus(text) {
  el("update-status").textContent = text;
}

const updaterReady = () => info?.updater_ready === true;

function controls(connected) {
  el("login").hidden = connected;
  el("continue").hidden = !connected;
  el("retry").hidden = connected;
}

async function restore() {
  if (authBusy) return;
  authBusy = true;
  try {
    error();
    status("Conferindo sua conexão…");
    if ((await invoke("restore_session")) === "connected") {
      controls(true);
      status("A Sorvi está aberta. Você pode voltar a ela ou conferir atualizações.");
    } else {
      controls(false);
      status("Entre na sua conta pelo navegador para abrir a Sorvi.");
    }
  } catch (failure) {
    error(failure);
    controls(false);
    status("A Sorvi precisa de conexão com a internet.");
  } finally {
    authBusy = false;
  }
}

// The page sets no limit of its own: the shell refuses a poll once its pending sign-in has expired.
async function login() {
  if (authBusy) return;
  authBusy = true;
  try {
    error();
    el("login").disabled = true;
    el("retry").disabled = true;
    await invoke("login_start");
    status("Autorize a conexão no navegador. Aguardando sua decisão…");
    for (;;) {
      await wait(POLL_INTERVAL_MS);
      if ((await invoke("login_poll")) === "connected") break;
    }
    controls(true);
    status("A Sorvi está aberta.");
  } catch (failure) {
    error(failure);
    controls(false);
    status("Para tentar novamente, inicie outra conexão pelo navegador.");
  } finally {
    authBusy = false;
    el("login").disabled = false;
    el("retry").disabled = false;
  }
}

function changed(state) {
  const installing = state === "installing";
  el("install").disabled = installing;
  el("later").disabled = installing;
  el("install").hidden = state !== "ready" && !installing;
  for (const id of ["login", "continue", "retry", "check"])
    el(id).disabled = installing || (id === "check" && (!updaterReady() || state === "ready"));
  if (installing) updateStatus("Instalando a atualização…");
}

const flow = new UpdateFlow({
  prepare: () => invoke("prepare_restart"),
  install: () => update.install(),
  restart: () => relaunch(),
  changed,
});

async function download(found) {
  const bar = el("progress");
  let received = 0;
  let total = 0;
  await found.download((progress) => {
    if (progress.event === "Started") {
      total = progress.data?.contentLength || 0;
      received = 0;
    } else if (progress.event === "Progress") {
      received += progress.data.chunkLength;
    }
    // Without a known total the bar keeps whatever it shows: a fresh bar stays indeterminate.
    if (total !== 0) {
      bar.max = total;
      bar.value = received;
    }
  });
}

async function updates() {
  if (checking || !updaterReady() || flow.state !== "idle") return;
  checking = true;
  el("check").disabled = true;
  error();
  try {
    updateStatus("Buscando atualização…");
    const found = await check({ timeout: CHECK_TIMEOUT_MS });
    if (!found) {
      updateStatus("Você está usando a versão mais recente.");
      return;
    }
    if (update) await update.close();
    update = found;
    updateStatus(`Baixando a versão ${found.version}…`);
    el("progress").hidden = false;
    await download(found);
    el("progress").hidden = true;
    flow.ready();
    el("later").hidden = false;
    updateStatus(`Versão ${found.version} pronta. Reinicie quando terminar seu trabalho.`);
    await invoke("announce_update");
  } catch (failure) {
    el("progress").hidden = true;
    error(failure);
    updateStatus("Não foi possível preparar a atualização. Você pode continuar usando a Sorvi.");
  } finally {
    checking = false;
    el("check").disabled = !updaterReady() || flow.state !== "idle";
  }
}

// A refused close of the workspace (the user keeps it open) lands here too, so the page gives the way back to it.
async function installUpdate() {
  error();
  try {
    await flow.apply();
  } catch (failure) {
    await invoke("cancel_restart").catch(() => {});
    error(failure);
    updateStatus("A atualização não foi concluída. Confira a janela da Sorvi antes de tentar novamente.");
    el("continue").hidden = false;
  }
}

// The workspace's update notice brings this window forward: the user should land on "Reiniciar e atualizar".
function focused() {
  if (flow.state !== "ready") return;
  const button = el("install");
  button.scrollIntoView({ block: "center" });
  button.focus({ preventScroll: true });
}

function wire() {
  el("login").addEventListener("click", () => login());
  for (const id of ["continue", "retry", "later"]) el(id).addEventListener("click", () => restore());
  el("devices").addEventListener("click", () => invoke("open_devices").catch(error));
  el("check").addEventListener("click", () => updates());
  el("install").addEventListener("click", () => installUpdate());
  window.addEventListener("focus", focused);
}

async function start() {
  wire();
  try {
    await listen("workspace-access", (event) => error(event.payload));
  } catch {
    return;
  }
  try {
    info = await invoke("app_info");
    el("version").textContent = `Sorvi ${info.version}`;
    el("environment").textContent = info.environment;
    if (info.acceptance_test === true) {
      status("Homologação automatizada em andamento.");
      for (const button of document.querySelectorAll("button")) button.disabled = true;
      return;
    }
    if (!updaterReady()) {
      el("check").disabled = true;
      updateStatus(
        String(info.environment).startsWith("Homologação")
          ? "Prévia de teste. Atualizações ainda em homologação."
          : "As atualizações desta versão serão disponibilizadas pelo site da Sorvi.",
      );
    }
    await restore();
    if (updaterReady()) await updates();
    setInterval(() => {
      if (updaterReady() && !checking && flow.state === "idle") updates();
    }, UPDATE_INTERVAL_MS);
  } catch (failure) {
    error(failure);
  }
}

start();
