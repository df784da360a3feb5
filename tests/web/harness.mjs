// What the page's tests and the browser benchmark share: the page's server,
// Debian's Chromium driven by playwright-core, the native program, and PNGs.
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync, deflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

export const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// How long one wait on the page may take: generous, as CI is a loaded two-core machine.
export const patience = Number(process.env.WEB_PATIENCE || 120) * 1000;

export function nativeBinary() {
    if (process.env.WHORLCRAFT) return resolve(process.env.WHORLCRAFT);
    for (const b of ['build-test', 'build']) {
        const p = join(sourceDir, b, 'app/whorlcraft');
        if (existsSync(p)) return p;
    }
    throw new Error('no native whorlcraft: build it or set WHORLCRAFT');
}

export const siteDir = () => resolve(process.env.WEB_SITE || join(sourceDir, 'build-web/site'));

async function freePort() {
    return new Promise((ok, fail) => {
        const s = createServer();
        s.once('error', fail);
        s.listen(0, '127.0.0.1', () => {
            const { port } = s.address();
            s.close(() => ok(port));
        });
    });
}

// Starts web/serve.mjs and resolves with its address once it says it listens.
export async function startServer({ isolation = true } = {}) {
    const port = await freePort();
    const args = [join(sourceDir, 'web/serve.mjs'), '--port', String(port), '--root', siteDir()];
    if (!isolation) args.push('--no-isolation');
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let said = '';
    const url = await new Promise((ok, fail) => {
        const timer = setTimeout(() => fail(new Error(`serve.mjs said nothing in time: ${said}`)), patience);
        const listen = (chunk) => {
            said += chunk;
            const m = /serving (http:\/\/127\.0\.0\.1:\d+\/)/.exec(said);
            if (m) clearTimeout(timer), ok(m[1]);
        };
        child.stdout.on('data', listen);
        child.stderr.on('data', (c) => (said += c));
        child.once('exit', (code) => { clearTimeout(timer); fail(new Error(`serve.mjs ended with code ${code}: ${said}`)); });
    });
    child.removeAllListeners('exit');
    // A server still holding a connection when told to stop is ended all the same.
    const stop = () => new Promise((ok) => {
        const late = setTimeout(() => child.kill('SIGKILL'), 10000);
        child.once('exit', () => { clearTimeout(late); ok(); });
        child.kill('SIGTERM');
    });
    return { url, stop };
}

export const chromiumArgs = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
];

// Debian's Chromium, never one of playwright's own: it is not downloaded here.
export function launchBrowser() {
    const executablePath = process.env.CHROMIUM || '/usr/bin/chromium';
    if (!existsSync(executablePath)) throw new Error(`no Chromium at ${executablePath} (apt-get install chromium, or set CHROMIUM)`);
    return chromium.launch({ executablePath, args: chromiumArgs, headless: true });
}

// A new page at `url`, of the given viewport, once the first frame is drawn.
// Anything the page logs as an error is kept in page.errors for the failure message.
export async function openPage(browser, url, { width = 800, height = 600 } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, acceptDownloads: true });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
    page.setDefaultTimeout(patience);
    await page.goto(url);
    await page.waitForFunction(() => window.whorlcraft && window.whorlcraft.ready, null, { timeout: patience });
    await page.evaluate(() => window.whorlcraft.ready);
    return page;
}

// The hook's calls, bytes as base64 across the page's boundary.
export const hook = {
    state: (page) => page.evaluate(() => window.whorlcraft.state()),
    steps: (page) => page.evaluate(async () => Number(await window.whorlcraft.steps())),
    replay: (page, text) => page.evaluate((t) => window.whorlcraft.replay(t), text),
    shot: async (page) => Buffer.from(await page.evaluate(async () => {
        const bytes = await window.whorlcraft.shot();
        let s = '';
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(s);
    }), 'base64'),
    // The live state and the frame drawn of it, taken in one task of the page.
    stateAndShot: async (page) => {
        const [state, b64] = await page.evaluate(async () => {
            const [s, bytes] = await Promise.all([window.whorlcraft.state(), window.whorlcraft.shot()]);
            let t = '';
            for (let i = 0; i < bytes.length; i += 0x8000) t += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            return [s, btoa(t)];
        });
        return { state, png: Buffer.from(b64, 'base64') };
    },
};

// Waits until `predicate` (run in the page, and awaited there) is true of what
// the page reports, asking again every `every` ms.
export async function until(page, what, predicate, arg, { every = 50, within = patience } = {}) {
    const end = Date.now() + within;
    while (!(await page.evaluate(predicate, arg))) {
        if (Date.now() > end) throw new Error(`waited ${within / 1000} s in vain for ${what}`);
        await new Promise((ok) => setTimeout(ok, every));
    }
}

// Waits until the live session has run `n` more steps than it had.
export async function waitSteps(page, n) {
    const from = await hook.steps(page);
    await until(page, `${n} live steps`, async (target) => Number(await window.whorlcraft.steps()) >= target, from + n);
}

// Drops a file on the page as a user would from a file manager.
export async function dropFile(page, name, bytes, type = '') {
    await page.evaluate(({ name, b64, type }) => {
        const raw = atob(b64);
        const data = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; ++i) data[i] = raw.charCodeAt(i);
        const dt = new DataTransfer();
        dt.items.add(new File([data], name, { type }));
        const target = document.querySelector('#canvas') || document.body;
        for (const kind of ['dragenter', 'dragover', 'drop'])
            target.dispatchEvent(new DragEvent(kind, { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, { name, b64: Buffer.from(bytes).toString('base64'), type });
}

// ---- the native program -----------------------------------------------------------

// Runs the native program headless on the software back end over `script`
// (text, or a file's path with {file}), in a folder of its own. Resolves with
// the dump at exit and the files the script wrote, by name.
export function runNative(script, { file = false, outputs = [], args = [] } = {}) {
    const work = mkdtempSync(join(tmpdir(), 'whorl-native-'));
    const scriptPath = file ? resolve(script) : join(work, 'script.txt');
    if (!file) writeFileSync(scriptPath, script);
    const dump = join(work, 'exit.json');
    return new Promise((ok, fail) => {
        execFile(nativeBinary(), ['--headless', '--renderer', 'software', '--script', scriptPath, '--dump-at-exit', dump, ...args],
            { cwd: work, maxBuffer: 64 << 20, timeout: patience }, (err, stdout, stderr) => {
                try {
                    if (err) return fail(new Error(`native run failed (${err.code ?? err.signal}): ${stderr}`));
                    const out = { dump: readFileSync(dump, 'utf8'), stderr };
                    for (const name of outputs) out[name] = readFileSync(join(work, name));
                    ok(out);
                } finally {
                    rmSync(work, { recursive: true, force: true });
                }
            });
    });
}

// The steps a script runs, as the native program counts them.
export function scriptSteps(text) {
    let n = 0;
    for (const raw of text.split(/\r\n|\r|\n/)) {
        const w = raw.replace(/#.*/, '').trim().split(/\s+/);
        if (w[0].toLowerCase() === 'step') n += w.length > 1 ? Number(w[1]) : 1;
    }
    return n;
}

// The native state `step` steps into a session that ran `script` and then
// went on without input, as a live page does once its input stops.
export async function nativeAt(script, step, extra = '') {
    const more = step - scriptSteps(script);
    if (more < 0) throw new Error(`asked for step ${step} of a script that runs ${scriptSteps(script)}`);
    const text = script.replace(/[\r\n]*$/, '\n') + (more ? `step ${more}\n` : '') + extra;
    return runNative(text, { outputs: extra ? ['end.png'] : [] });
}

// ---- PNG ------------------------------------------------------------------------------

function chunks(png) {
    const sig = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
    if (png.length < 8 || !png.subarray(0, 8).equals(sig)) throw new Error('not a PNG');
    const out = [];
    for (let at = 8; at + 8 <= png.length;) {
        const len = png.readUInt32BE(at);
        out.push({ type: png.toString('latin1', at + 4, at + 8), data: png.subarray(at + 8, at + 8 + len) });
        at += 12 + len;
    }
    return out;
}

// The PNG's text chunks (tEXt, zTXt, iTXt), by keyword.
export function pngText(png) {
    const text = {};
    for (const { type, data } of chunks(png)) {
        const nul = data.indexOf(0);
        if (nul < 0) continue;
        const key = data.toString('latin1', 0, nul);
        if (type === 'tEXt') text[key] = data.toString('latin1', nul + 1);
        else if (type === 'zTXt') text[key] = inflateSync(data.subarray(nul + 2)).toString('latin1');
        else if (type === 'iTXt') {
            const compressed = data[nul + 1] === 1;
            let at = data.indexOf(0, nul + 3) + 1;  // language tag
            at = data.indexOf(0, at) + 1;           // translated keyword
            const body = data.subarray(at);
            text[key] = (compressed ? inflateSync(body) : body).toString('utf8');
        }
    }
    return text;
}

// An 8-bit, non-interlaced PNG as RGBA pixels.
export function decodePng(png) {
    const all = chunks(png);
    const ihdr = all.find((c) => c.type === 'IHDR').data;
    const width = ihdr.readUInt32BE(0), height = ihdr.readUInt32BE(4);
    const depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
    const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[colour];
    if (depth !== 8 || !channels || interlace !== 0) throw new Error(`PNG kind not read here: depth ${depth} colour ${colour} interlace ${interlace}`);
    const raw = inflateSync(Buffer.concat(all.filter((c) => c.type === 'IDAT').map((c) => c.data)));
    const stride = width * channels;
    const rows = Buffer.alloc(stride * height);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const out = rows.subarray(y * stride, (y + 1) * stride);
        const up = y ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
        for (let i = 0; i < stride; ++i) {
            const a = i >= channels ? out[i - channels] : 0, b = up[i], c = i >= channels ? up[i - channels] : 0;
            let v = line[i];
            if (filter === 1) v += a;
            else if (filter === 2) v += b;
            else if (filter === 3) v += (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            out[i] = v & 255;
        }
    }
    const rgba = Buffer.alloc(width * height * 4);
    for (let i = 0, j = 0; i < width * height; ++i, j += channels) {
        const g = channels <= 2;
        rgba[i * 4] = rows[j];
        rgba[i * 4 + 1] = g ? rows[j] : rows[j + 1];
        rgba[i * 4 + 2] = g ? rows[j] : rows[j + 2];
        rgba[i * 4 + 3] = channels === 4 ? rows[j + 3] : channels === 2 ? rows[j + 1] : 255;
    }
    return { width, height, rgba };
}

// A plain RGBA PNG of the pixels, with text chunks if given.
export function encodePng(width, height, rgba, text = {}, packed = {}) {
    const table = Array.from({ length: 256 }, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        return c >>> 0;
    });
    const crc = (buf) => {
        let c = 0xffffffff;
        for (const b of buf) c = table[(c ^ b) & 255] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    };
    const chunk = (type, data) => {
        const head = Buffer.alloc(8);
        head.writeUInt32BE(data.length, 0);
        head.write(type, 4, 'latin1');
        const tail = Buffer.alloc(4);
        tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
        return Buffer.concat([head, data, tail]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0), ihdr.writeUInt32BE(height, 4), ihdr[8] = 8, ihdr[9] = 6;
    const rows = Buffer.alloc((width * 4 + 1) * height);
    for (let y = 0; y < height; ++y) rgba.copy(rows, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
    return Buffer.concat([
        Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
        ...Object.entries(text).map(([k, v]) => chunk('tEXt', Buffer.from(`${k}\0${v}`, 'latin1'))),
        ...Object.entries(packed).map(([k, v]) =>
            chunk('zTXt', Buffer.concat([Buffer.from(`${k}\0\0`, 'latin1'), deflateSync(Buffer.from(v, 'latin1'))]))),
        chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0)),
    ]);
}

// How two pictures differ, in words, or '' when their pixels are equal.
export function pixelDifference(a, b) {
    if (a.width !== b.width || a.height !== b.height) return `sizes ${a.width}x${a.height} and ${b.width}x${b.height}`;
    let differ = 0, first = -1, most = 0;
    for (let i = 0; i < a.rgba.length; i += 4) {
        let d = 0;
        for (let c = 0; c < 4; ++c) d = Math.max(d, Math.abs(a.rgba[i + c] - b.rgba[i + c]));
        if (d) { ++differ; most = Math.max(most, d); if (first < 0) first = i / 4; }
    }
    if (!differ) return '';
    return `${differ} of ${a.width * a.height} pixels differ (by up to ${most}), the first at ` +
        `(${first % a.width}, ${Math.floor(first / a.width)})`;
}

// Where two JSON texts first part, for a failure message.
export function firstDifference(a, b) {
    if (a === b) return '';
    let i = 0;
    while (i < a.length && a[i] === b[i]) ++i;
    return `they part at byte ${i} of ${a.length} and ${b.length}: ` +
        `${JSON.stringify(a.slice(Math.max(0, i - 60), i + 60))} vs ${JSON.stringify(b.slice(Math.max(0, i - 60), i + 60))}`;
}
