// The page around the program: loads the build this browser can run (with
// threads when the page is cross-origin isolated, on one thread otherwise),
// drives it an animation frame at a time, shows its frames on the canvas,
// hands it keys, the mouse and dropped files, and offers what it saves as
// downloads. window.whorlcraft is the small hook the tests use.
'use strict';

(() => {
  const canvas = document.getElementById('canvas');
  const message = document.getElementById('message');
  const saveButton = document.getElementById('save');
  const recordButton = document.getElementById('record');
  const decoder = new TextDecoder();
  // Workers are made at start-up, so the pool is sized once: a core each, up to sixteen.
  const threads = self.crossOriginIsolated ? Math.max(1, Math.min(navigator.hardwareConcurrency || 4, 16)) : 1;
  let M = null;

  const say = (line) => { message.textContent = line; };
  const bytesAt = (ptr, length) => M.whorlHeap().slice(ptr, ptr + length);
  const textAt = (ptr, length) => decoder.decode(bytesAt(ptr, length));
  const cString = (ptr) => {
    const heap = M.whorlHeap();
    let end = ptr;
    while (heap[end]) end++;
    return decoder.decode(heap.slice(ptr, end));
  };
  // Bytes into the program's memory for one call; freed after it.
  function withBytes(bytes, fn) {
    const ptr = M._malloc(Math.max(1, bytes.length));
    M.whorlHeap().set(bytes, ptr);
    try { return fn(ptr, bytes.length); } finally { M._free(ptr); }
  }
  const withString = (text, fn) => withBytes(new TextEncoder().encode(text + '\0'), (ptr) => fn(ptr));

  function download(name, blob) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  }

  // The finished frame on the canvas: the rows [first, end) of it that
  // changed go in with putImageData. A 2D canvas, not a WebGL2 texture: where
  // WebGL2 is a software renderer (Chromium without a GPU) its upload and draw
  // cost the page a frame in three (docs/PERFORMANCE.md), and with a GPU the
  // browser uploads a 2D canvas's pixels there itself. ImageData cannot view
  // shared memory, so with threads the rows are copied out of the heap; on one
  // thread the canvas takes them from where the program drew them.
  function makePresenter() {
    const ctx = canvas.getContext('2d', { alpha: false });
    let image = null;
    const show = (ptr, w, h, first, end) => {
      const heap = M.whorlHeap().buffer;
      if (heap instanceof ArrayBuffer) {  // not shared
        ctx.putImageData(new ImageData(new Uint8ClampedArray(heap, ptr, w * h * 4), w, h), 0, 0, 0, first, w, end - first);
        return;
      }
      if (!image || image.width !== w || image.height !== h) image = new ImageData(w, h);
      image.data.set(new Uint8Array(heap, ptr + first * w * 4, (end - first) * w * 4), first * w * 4);
      ctx.putImageData(image, 0, 0, 0, first, w, end - first);
    };
    // A canvas the browser lost and gave back is blank: the screen goes in whole,
    // as only changed rows follow.
    canvas.addEventListener('contextrestored', () => {
      const ptr = M._whorl_screen();
      show(ptr, M._whorl_width(), M._whorl_height(), 0, M._whorl_height());
      M._free(ptr);
    });
    return show;
  }
  let present = null;

  // What the program calls (src/web/page.cpp).
  const picture = { texts: [] };
  const moduleConfig = {
    whorlThreads: threads,
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
    whorlShow(ptr, w, h, first, end) {
      if (canvas.width !== w || canvas.height !== h) canvas.width = w, canvas.height = h;
      present(ptr, w, h, first, end);
    },
    whorlSay(ptr, length) { say(textAt(ptr, length)); },
    whorlPictureText(key, keyLength, text, length, compressed) {
      picture.texts.push({ key: textAt(key, keyLength), text: textAt(text, length), compressed });
    },
    whorlDownloadPicture(name, nameLength, ptr, w, h) {
      const texts = picture.texts;
      picture.texts = [];
      const file = textAt(name, nameLength);
      encodePng(bytesAt(ptr, w * h * 4), w, h, texts)
        .then((png) => { download(file, new Blob([png], { type: 'image/png' })); say(`saved ${file}`); })
        .catch((e) => say(`cannot save ${file}: ${e.message}`));
    },
    whorlDownloadText(name, nameLength, text, length) {
      const file = textAt(name, nameLength);
      download(file, new Blob([bytesAt(text, length)], { type: 'text/plain' }));
      say(`recorded ${file}`);
    },
  };

  // Replays: the tests' (held still once over) and a dropped file's (live play follows).
  let pending = null;
  function startReplay(bytes, name, hold) {
    const error = withString(name, (n) => withBytes(bytes, (p, length) => cString(M._whorl_replay(p, length, n, hold))));
    if (error) throw new Error(error);
    say(hold ? '' : `replaying ${name}`);  // the program says how far it is as it goes
  }
  const state = () => cString(M._whorl_state());

  let readyResolve;
  const ready = new Promise((resolve) => { readyResolve = resolve; });
  function frame(t) {
    try {
      M._whorl_frame(t);
    } catch (e) {
      // The program cannot go on (out of memory, say): the page says so and stops there.
      say(`whorlcraft stopped: ${e && e.message ? e.message : e}`);
      if (pending) pending.reject(e), (pending = null);
      return;
    }
    if (pending && !M._whorl_playing()) {
      const p = pending;
      pending = null;
      p.resolve(state());
    }
    if (readyResolve && M._whorl_steps() > 0) readyResolve(), (readyResolve = null);
    requestAnimationFrame(frame);
  }

  // The room in units of the canvas: the page shows it scaled to fit, centred.
  function roomPoint(e) {
    const r = canvas.getBoundingClientRect();
    const w = canvas.width, h = canvas.height;
    const scale = Math.min(r.width / w, r.height / h);
    return [(e.clientX - r.left - (r.width - w * scale) / 2) / scale, (e.clientY - r.top - (r.height - h * scale) / 2) / scale];
  }

  function key(e, down) {
    // The system's key repeat is not a press; F1, F12, space and Esc are the program's, not the browser's.
    if (['F1', 'F12', 'Space', 'Escape'].includes(e.code) || e.code.startsWith('Key') || e.code.startsWith('Digit'))
      if (!e.ctrlKey && !e.metaKey && !e.altKey) e.preventDefault();
    if (down && e.repeat) return;
    withString(e.code, (c) => withString(e.key, (k) => M._whorl_key(c, k, down ? 1 : 0)));
  }

  async function dropped(file) {
    try {
      if (file.size > 64 * 1024 * 1024) throw new Error(`cannot read script '${file.name}': larger than 64 MB`);
      let bytes = new Uint8Array(await file.arrayBuffer());
      if (isPng(bytes)) bytes = await pngRecording(bytes, file.name);
      startReplay(bytes, file.name, 0);
      if (pending) pending.reject(new Error('another replay took its place')), (pending = null);
    } catch (e) {
      say(e.message);
    }
  }

  let recording = false;
  function wire() {
    window.addEventListener('keydown', (e) => key(e, true));
    window.addEventListener('keyup', (e) => key(e, false));
    window.addEventListener('blur', () => M._whorl_release_all());
    window.addEventListener('mousemove', (e) => { const [x, y] = roomPoint(e); M._whorl_mouse(x, y); });
    window.addEventListener('dragover', (e) => e.preventDefault());
    window.addEventListener('drop', (e) => {
      e.preventDefault();
      const file = e.dataTransfer && e.dataTransfer.files[0];
      if (file) dropped(file);
    });
    saveButton.addEventListener('click', () => { M._whorl_save(); canvas.focus(); });
    // The recording always holds the session from its start: a replay begins at the seed.
    recordButton.addEventListener('click', () => {
      recording = !recording;
      recordButton.classList.toggle('on', recording);
      recordButton.textContent = recording ? 'stop' : 'record';
      if (recording) say('recording: stop to download the session as a script');
      else M._whorl_download_recording();
      canvas.focus();
    });
  }

  window.whorlcraft = {
    ready,
    // The state after the script's last step, as --dump-at-exit writes it; the
    // page then holds still until a key is pressed. A malformed script is
    // refused with the desktop's line, `name` standing for its file.
    replay(scriptText, name = 'script') {
      return ready.then(() => new Promise((resolve, reject) => {
        startReplay(new TextEncoder().encode(scriptText), name, 1);
        if (pending) pending.reject(new Error('another replay took its place'));
        pending = { resolve, reject };
      }));
    },
    shot() {
      return ready.then(() => {
        const w = M._whorl_width(), h = M._whorl_height();
        const ptr = M._whorl_screen();
        const pixels = bytesAt(ptr, w * h * 4);
        M._free(ptr);
        return encodePng(pixels, w, h);
      });
    },
    state: () => ready.then(state),
    steps: () => (M ? M._whorl_steps() : 0),
  };

  const script = document.createElement('script');
  script.src = self.crossOriginIsolated ? 'whorlcraft.js' : 'whorlcraft-st.js';
  script.onerror = () => say(`cannot load ${script.src}`);
  script.onload = () => {
    createWhorlcraft(moduleConfig).then((instance) => {
      M = instance;
      present = makePresenter();
      M._whorl_start(window.innerWidth, window.innerHeight, threads);
      document.body.dataset.threads = String(M._whorl_threads());
      wire();
      canvas.focus();
      requestAnimationFrame(frame);
    }, (e) => say(`${script.src}: ${e && e.message ? e.message : e}`));
  };
  document.head.appendChild(script);
})();
