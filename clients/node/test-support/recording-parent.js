// A program that records with the client and then meets its end in one of
// several ways, for the tests of what happens to the recorder then.
// Usage: node recording-parent.js MODE OUT
//   wait            keeps recording until something ends this process
//   exit            calls process.exit(0) a second after the first picture
//   handle-sigterm  installs its own SIGTERM handler that stops the recording
//   two-copies      as wait, with a second recording by a second copy of the module
// It prints one JSON line once the recording started: {"recorder": PID}, and
// "second": PID with two copies.
import { record } from "../index.js";

const [mode, out] = process.argv.slice(2);
const recording = record({ out, fps: 30 });
recording.on("error", (error) => {
  console.log(JSON.stringify({ error: error.code, message: error.message }));
  process.exit(3);
});

if (mode === "handle-sigterm") {
  process.on("SIGTERM", async () => {
    const done = await recording.stop();
    console.log(JSON.stringify({ done }));
    process.exit(0);
  });
}

await recording.started;
const said = { recorder: recording.pid };
if (mode === "two-copies") {
  // Another URL is another instance of the module, as two installed copies are.
  const copy = await import("../index.js?second-copy");
  const second = copy.record({ out: `${out}-second`, fps: 30 });
  await second.started;
  said.second = second.pid;
}
console.log(JSON.stringify(said));
if (mode === "exit") setTimeout(() => process.exit(0), 1000);
