// Loads the viewer's scripts into node the way the page does: in the page's
// order, each registering itself on globalThis.VeskViewer.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../viewer");

// The script order is read from index.html, so a script added there is loaded here too.
const html = await readFile(path.join(root, "index.html"), "utf8");
const scripts = [...html.matchAll(/<script defer src="([^"]+)"><\/script>/g)].map((m) => m[1]);

export async function loadViewer(names) {
  for (const name of scripts.filter((s) => names.some((n) => s.endsWith(`/${n}.js`)))) {
    const file = path.join(root, name);
    vm.runInThisContext(await readFile(file, "utf8"), { filename: file });
  }
  return globalThis.VeskViewer;
}
