(() => {
"use strict";
if (window.SorviDesktop) return;
let writes = 0;
const modules = ["SorviImports", "SorviEvidence", "SorviDocuments", "SorviIntegrations", "SorviAccess", "SorviPending",
  "SorviChart", "SorviTax", "SorviInvestments", "SorviFamily", "SorviPortfolio", "SorviAssistant", "SorviBooks"];
if (typeof window.fetch === "function") {
  const pageFetch = window.fetch.bind(window);
  window.fetch = (input, options) => {
    const method = String(options?.method || input?.method || "GET").toUpperCase();
    if (["GET", "HEAD", "OPTIONS"].includes(method)) return pageFetch(input, options);
    writes++;
    try {
      return Promise.resolve(pageFetch(input, options)).finally(() => writes--);
    } catch (failure) {
      writes--;
      throw failure;
    }
  };
}
const askModules = (hook) => modules.some((name) => window[name]?.[hook]?.());
const busy = () => writes > 0 || document.readyState !== "complete" || askModules("isBusy")
  || (typeof window.workspaceBusy === "function" && window.workspaceBusy());
const unsaved = () => {
  window.SorviAssistant?.captureDraft?.();
  return !window.dispatchEvent(new Event("beforeunload", { cancelable: true })) || askModules("hasUnsavedContent");
};
const requestClose = (nonce) => {
  const token = String(nonce);
  if (!/^[A-Za-z0-9_-]{43}$/.test(token)) return;
  let answer = "cancel";
  try {
    if (busy()) answer = "busy";
    else if (!unsaved() || window.confirm(
      "Há alterações ou arquivos selecionados ainda não enviados. Deseja descartá-los e fechar a Sorvi?"))
      answer = "allow";
  } catch {
    answer = "cancel";
  }
  location.href = `sorvi-desktop://close/${token}/${answer}`;
};
const showUpdate = () => {
  if (!document.body) {
    document.addEventListener("DOMContentLoaded", showUpdate, { once: true });
    return;
  }
  if (document.getElementById("sorvi-desktop-update")) return;
  const button = document.createElement("button");
  Object.assign(button, { id: "sorvi-desktop-update", type: "button",
    title: "Atualização pronta. Abrir opções para reiniciar e atualizar a Sorvi." });
  button.setAttribute("aria-label", button.title);
  Object.assign(button.style, {
    position: "fixed", bottom: "16px", right: "16px", zIndex: "10000", width: "40px", height: "40px",
    minWidth: "40px", minHeight: "40px", padding: "0", border: "0", borderRadius: "50%", background: "#2f80ed",
    color: "#fff", display: "grid", placeItems: "center", cursor: "pointer", boxShadow: "0 2px 8px #0003",
  });
  const svg = "http://www.w3.org/2000/svg";
  const icon = document.createElementNS(svg, "svg");
  for (const [key, value] of Object.entries({
    viewBox: "0 0 24 24", width: "20", height: "20", fill: "none", stroke: "currentColor", "stroke-width": "1.8",
    "stroke-linecap": "round", "stroke-linejoin": "round", "aria-hidden": "true", focusable: "false",
  })) icon.setAttribute(key, value);
  const path = document.createElementNS(svg, "path");
  path.setAttribute("d", "M12 3v12m-4-4 4 4 4-4M5 15v5h14v-5");
  icon.append(path);
  button.append(icon);
  const outline = (style, offset) => () => Object.assign(button.style, { outline: style, outlineOffset: offset });
  button.addEventListener("focus", outline("3px solid #a8cfff", "3px"));
  button.addEventListener("blur", outline("", ""));
  button.addEventListener("click", () => { location.href = "sorvi-desktop://updates"; });
  document.body.append(button);
};
Object.defineProperty(window, "SorviDesktop", { value: Object.freeze({ requestClose, showUpdate }), writable: false });
})();
