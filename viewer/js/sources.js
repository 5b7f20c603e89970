// Finding a recording's two files: among files the user picked or dropped (a
// folder or the files themselves), or at a URL given as ?dir= when the viewer
// is served. Either way the result is the same shape:
//   { label, logText | null, logProblem | null, videoUrl | null, videoProblem | null,
//     notes: [] }
// and the caller turns the log text into a log and the problems into messages.
(() => {
  "use strict";

  const LOG_NAME = "events.json";
  const VIDEO_NAME = "recording.mp4";

  // The folder part of a picked file's path ("" for a file picked alone).
  function folderOf(file) {
    const path = file.relativePath || file.webkitRelativePath || "";
    const cut = path.lastIndexOf("/");
    return cut < 0 ? "" : path.slice(0, cut);
  }

  // The video's name as the log gives it, when the log can be read that far.
  function videoNameFromLog(text) {
    try {
      const name = JSON.parse(text).video.file;
      if (typeof name === "string" && name && !name.includes("/")) return name;
    } catch (e) {
      // A broken log is reported by whoever parses it; look for the usual name.
    }
    return VIDEO_NAME;
  }

  // From a list of File objects: events.json and its video in the same folder.
  async function fromFiles(files) {
    files = Array.from(files);
    const result = { label: "", logText: null, logProblem: null, videoUrl: null,
      videoProblem: null, notes: [] };
    const logs = files.filter((f) => f.name === LOG_NAME)
      .sort((a, b) => folderOf(a).length - folderOf(b).length);
    let folder;
    let videoName = VIDEO_NAME;
    if (logs.length) {
      folder = folderOf(logs[0]);
      result.logText = await logs[0].text();
      videoName = videoNameFromLog(result.logText);
      if (logs.length > 1) {
        result.notes.push(`${logs.length} recordings were opened; showing the one in ` +
          `“${folder || "."}”.`);
      }
    } else {
      result.logProblem = `No ${LOG_NAME} among the files opened: the video plays without ` +
        `its event log.`;
      const anyVideo = files.find((f) => f.name === VIDEO_NAME) ||
        files.find((f) => /\.mp4$/i.test(f.name));
      folder = anyVideo ? folderOf(anyVideo) : "";
      if (anyVideo) videoName = anyVideo.name;
    }
    const video = files.find((f) => f.name === videoName && folderOf(f) === folder) ||
      (folder === "" ? undefined : files.find((f) => f.name === videoName));
    if (video) {
      result.videoUrl = URL.createObjectURL(video);
    } else {
      result.videoProblem = `No ${videoName} among the files opened: the video is missing.`;
    }
    result.label = folder || (video || logs[0] || files[0] || { name: "" }).name;
    return result;
  }

  // Every file under a dropped entry (a folder is read two levels deep).
  async function entryFiles(entry, prefix, depth) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      file.relativePath = prefix + file.name;
      return [file];
    }
    if (!entry.isDirectory || depth > 2) return [];
    const reader = entry.createReader();
    const children = [];
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (!batch.length) break;
      children.push(...batch);
    }
    const nested = await Promise.all(
      children.map((c) => entryFiles(c, `${prefix}${entry.name}/`, depth + 1)));
    return nested.flat();
  }

  // From a drop: folders are walked, plain files taken as they are.
  async function fromDrop(dataTransfer) {
    const entries = Array.from(dataTransfer.items || [])
      .map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null))
      .filter(Boolean);
    if (!entries.length) return fromFiles(dataTransfer.files);
    const lists = await Promise.all(entries.map((e) => entryFiles(e, "", 0)));
    return fromFiles(lists.flat());
  }

  async function fetchText(url) {
    let response;
    try {
      response = await fetch(url, { cache: "no-store" });
    } catch (e) {
      return { problem: location.protocol === "file:"
        ? `${url} could not be read: a page opened from a file cannot fetch files. ` +
          "Open the recording with the buttons above, or serve it with scripts/view DIR."
        : `${url} could not be fetched (${e.message}).` };
    }
    if (response.status === 404) return { missing: true };
    if (!response.ok) return { problem: `${url} could not be fetched (HTTP ${response.status}).` };
    return { text: await response.text() };
  }

  async function exists(url) {
    try {
      const response = await fetch(url, { method: "HEAD", cache: "no-store" });
      return response.ok ? true : response.status === 404 ? false : null;
    } catch (e) {
      return null;
    }
  }

  // From ?dir=URL: DIR/events.json, and the video it names (or recording.mp4).
  async function fromUrl(dir) {
    const base = new URL(dir.endsWith("/") ? dir : dir + "/", location.href);
    const label = decodeURIComponent(base.pathname.split("/").filter(Boolean).pop() || base.host);
    const result = { label, logText: null, logProblem: null,
      videoUrl: null, videoProblem: null, notes: [] };
    const logUrl = new URL(LOG_NAME, base).href;
    const log = await fetchText(logUrl);
    if (log.missing) {
      result.logProblem = `${LOG_NAME} is missing from ${base.href}: the video plays without ` +
        "its event log.";
    } else if (log.problem) {
      result.logProblem = log.problem;
    } else {
      result.logText = log.text;
    }
    const videoName = result.logText === null ? VIDEO_NAME : videoNameFromLog(result.logText);
    const videoUrl = new URL(videoName, base).href;
    // A HEAD request tells a missing file apart from one the browser cannot play.
    if ((await exists(videoUrl)) === false) {
      result.videoProblem = `${videoName} is missing from ${base.href}: there is no video to show.`;
    } else {
      result.videoUrl = videoUrl;
    }
    return result;
  }

  const ns = (globalThis.VeskViewer = globalThis.VeskViewer || {});
  ns.sources = Object.freeze({ LOG_NAME, VIDEO_NAME, fromFiles, fromDrop, fromUrl });
})();
