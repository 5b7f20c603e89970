// Finding a recording among picked or dropped files: the log and its video in
// one folder, and a sentence for whichever is missing.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadViewer } from "./load_viewer.mjs";

const { sources } = await loadViewer(["maths", "sources"]);

const LOG = JSON.stringify({ video: { file: "recording.mp4" } });

// A picked file: a folder pick gives each file its path inside the folder.
function file(path, content = "x") {
  const f = new File([content], path.split("/").pop());
  Object.defineProperty(f, "webkitRelativePath", { value: path.includes("/") ? path : "" });
  return f;
}

async function videoName(result) {
  return result.videoUrl && (await (await fetch(result.videoUrl)).text());
}

test("a picked folder: its events.json and the video it names", async () => {
  const result = await sources.fromFiles([
    file("demo/recording.mp4", "the video"), file("demo/events.json", LOG), file("demo/notes.txt")]);
  assert.equal(result.label, "demo");
  assert.equal(result.logText, LOG);
  assert.equal(await videoName(result), "the video");
  assert.deepEqual([result.logProblem, result.videoProblem, result.notes], [null, null, []]);
});

test("the two files picked alone", async () => {
  const result = await sources.fromFiles([file("events.json", LOG), file("recording.mp4", "v")]);
  assert.equal(result.logText, LOG);
  assert.equal(await videoName(result), "v");
});

test("the video is the one the log names, in the log's folder", async () => {
  const log = JSON.stringify({ video: { file: "take2.mp4" } });
  const result = await sources.fromFiles([
    file("a/recording.mp4", "wrong"), file("a/take2.mp4", "right"), file("a/events.json", log)]);
  assert.equal(await videoName(result), "right");
});

test("a folder of recordings: the shallowest one, and a note saying so", async () => {
  const result = await sources.fromFiles([
    file("all/one/events.json", "{}"), file("all/one/recording.mp4", "one"),
    file("all/events.json", LOG), file("all/recording.mp4", "top")]);
  assert.equal(result.label, "all");
  assert.equal(await videoName(result), "top");
  assert.deepEqual(result.notes, ["2 recordings were opened; showing the one in “all”."]);
});

test("a missing file is said, and what is there is still given", async () => {
  const noVideo = await sources.fromFiles([file("demo/events.json", LOG)]);
  assert.equal(noVideo.logText, LOG);
  assert.equal(noVideo.videoUrl, null);
  assert.equal(noVideo.videoProblem, "No recording.mp4 among the files opened: the video is missing.");

  const noLog = await sources.fromFiles([file("demo/recording.mp4", "v")]);
  assert.equal(noLog.logText, null);
  assert.equal(noLog.logProblem,
    "No events.json among the files opened: the video plays without its event log.");
  assert.equal(await videoName(noLog), "v");

  // A log too broken to name its video: the usual name is looked for.
  const broken = await sources.fromFiles([file("d/events.json", "{"), file("d/recording.mp4", "v")]);
  assert.equal(broken.logText, "{");
  assert.equal(await videoName(broken), "v");
});
