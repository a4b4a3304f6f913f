// The phone's page: the PC's offered files, sending files to the PC, and the shared text (one module each,
// put together here).
import { RULES, session, sleep } from "./core.js";
import { layout } from "./panels.js";
import { showPaired, pairingLost, reach, connectSocket } from "./link.js";
import { refreshFiles } from "./files.js";

// The name, the list and the text link are asked for at once: on a slow network every round trip shows.
// A refusal of any of them turns the page to the pairing view.
async function start() {
  connectSocket();
  refreshFiles();
  for (let attempt = 0; !session.stopped; attempt++) {
    let answer;
    try {
      answer = await fetch(RULES.infoRoute, { cache: "no-store", credentials: "same-origin" });
    } catch (error) {
      answer = null;
    }
    if (answer && pairingLost(answer.status)) return;
    if (answer && answer.ok) {
      const info = await answer.json();
      reach.reached();
      showPaired(String(info.name || "Your PC"));
      return;
    }
    reach.lost();
    await sleep(Math.min(1000 * 2 ** attempt, 8000));
  }
}

layout.apply();
start();
