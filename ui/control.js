// The page logic comes later; until then the page only brings in the page-side interface of the shell.
export * from "../moldura/page/index.js";
