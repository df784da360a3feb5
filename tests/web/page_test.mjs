// The page in headless Chromium against the native program: the same dumps,
// the same pixels, the same keys, pictures that cross between the two, and
// one line for what a user drops that cannot be replayed.
//   node --test tests/web/page_test.mjs   (WHORLCRAFT=path/to/whorlcraft)
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import {
    decodePng, dropFile, encodePng, firstDifference, hook, launchBrowser, nativeAt, openPage, patience,
    pixelDifference, pngText, runNative, scriptSteps, startServer, until, waitSteps,
} from './harness.mjs';

// A seeded session of every kind of input: settings randomised, modes and
// styles changed, drawing and erasing at the mouse, a redirector, spin held.
// It leaves the mouse at (0, 0), where a page's live input starts after a
// replay, so the page going on from it is the script going on without input.
const seeded = `seed 7
size 640x360
mouse 320 180
press g
step 20
press a
step 30
mouse 200 120
down space
step 25
mouse 260 150
step 15
up space
press s
step 30
press q
mouse 450 250
press l
step 30
press j
down 8
step 20
up 8
press q
step 40
mouse 100 300
down shift
step 10
up shift
press a
press 0
step 40
press s
press q
mouse 500 80
down space
step 60
up space
mouse 0 0
step 20
`;
const cuts = [50, 190, scriptSteps(seeded)];  // steps at which the dumps are compared

// The script up to step `n`, and the script with a `dump dN.json` at each
// step of `at` (a cut may fall inside a `step` line).
function upTo(script, n) {
    return cut(script, [n]).split('\n').filter((l) => !l.startsWith('dump ')).join('\n');
}
function cut(script, at) {
    let done = 0;
    const out = [], left = [...at];
    for (const line of script.split('\n')) {
        const w = line.trim().split(/\s+/);
        if (w[0] !== 'step') {
            if (line.trim() && left.length) out.push(line);
            continue;
        }
        let k = Number(w[1] || 1);
        while (k > 0 && left.length) {
            const take = Math.min(k, left[0] - done);
            if (take > 0) out.push(`step ${take}`), done += take, k -= take;
            if (done === left[0]) out.push(`dump d${left.shift()}.json`);
        }
    }
    return out.join('\n') + '\n';
}

function assertSameDump(page, native, what) {
    assert.ok(page === native, `${what}: the page's dump is not the native one; ${firstDifference(page, native)}`);
}

function assertSamePixels(pagePng, nativePng, what) {
    const diff = pixelDifference(decodePng(pagePng), decodePng(nativePng));
    assert.equal(diff, '', `${what}: ${diff}`);
}

// The canvas shows the frame the shot gives: the page sends it only the rows
// that changed, so a row it missed would show here. Both are read in one task
// of the page, before another frame can come.
async function assertCanvasShowsShot(page, what) {
    const [width, height, b64, png] = await page.evaluate(async () => {
        const canvas = document.querySelector('#canvas');
        const shown = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const shot = window.whorlcraft.shot();
        const text = (bytes) => {
            let t = '';
            for (let i = 0; i < bytes.length; i += 0x8000) t += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            return btoa(t);
        };
        return [canvas.width, canvas.height, text(shown), text(await shot)];
    });
    const diff = pixelDifference({ width, height, rgba: Buffer.from(b64, 'base64') }, decodePng(Buffer.from(png, 'base64')));
    assert.equal(diff, '', `${what}: the canvas is not the shot: ${diff}`);
}

// A button pressed without moving the mouse, which would move it in the room
// too, after the last step a recording holds.
const press = (page, selector) => page.$eval(selector, (b) => b.click());

// The #message line, once it is not `previous`.
async function nextMessage(page, previous) {
    await page.waitForFunction((p) => {
        const t = document.querySelector('#message')?.textContent ?? '';
        return t.trim() !== '' && t !== p;
    }, previous, { timeout: patience, polling: 50 });
    return page.$eval('#message', (e) => e.textContent);
}

// Replays `script` in the page by dropping it, and waits until the session is
// the script's (the room it fixes) and has gone live: a step past the script's.
async function dropScript(page, name, bytes, script) {
    const room = /^size (\d+)x(\d+)/m.exec(script);
    await dropFile(page, name, bytes, name.endsWith('.png') ? 'image/png' : 'text/plain');
    await until(page, `the replay of ${name}`, async ([w, h, n]) => {
        const s = JSON.parse(await window.whorlcraft.state());
        return s.room.width === w && s.room.height === h && s.step > n;
    }, [Number(room[1]), Number(room[2]), scriptSteps(script)]);
}

// The page's live state equals the native session that ran `script` and then
// went on without input for as many steps as the page has run; and so does
// its frame, unless a notice of the page's own (a saved picture's) may show.
async function assertGoesOnAsNative(page, script, what, { pixels = true } = {}) {
    const { state, png } = await hook.stateAndShot(page);
    const step = JSON.parse(state).step;
    const native = await nativeAt(script, step, pixels ? 'shot end.png\n' : '');
    assertSameDump(state, native.dump, `${what} (step ${step})`);
    if (pixels) assertSamePixels(png, native['end.png'], `${what}, the frame of step ${step}`);
}

let browser, isolated, plain;
before(async () => {
    // Each started before any failure is thrown, so that after() ends all that did start.
    const got = await Promise.allSettled([launchBrowser(), startServer(), startServer({ isolation: false })]);
    [browser, isolated, plain] = got.map((g) => g.value);
    const failed = got.find((g) => g.status === 'rejected');
    if (failed) throw failed.reason;
});
after(async () => {
    await browser?.close();
    await Promise.all([isolated?.stop(), plain?.stop()]);
});

// One fresh page a test; its errors join a failure's message.
async function withPage(server, body, viewport) {
    const page = await openPage(browser, server.url, viewport);
    try {
        await body(page);
    } catch (e) {
        if (page.errors.length) e.message += `\nthe page said: ${page.errors.join(' | ')}`;
        throw e;
    } finally {
        await page.context().close();
    }
}

describe('the page in Chromium', { timeout: 10 * patience }, () => {
    test('loads, draws, and runs on several threads when isolated', () => withPage(isolated, async (page) => {
        const { width, height, rgba } = decodePng(await hook.shot(page));
        assert.deepEqual([width, height], [800, 600], 'the shot is the room, the size of the page');
        const first = rgba.readUInt32LE(0);
        let other = 0;
        for (let i = 4; i < rgba.length; i += 4) other += rgba.readUInt32LE(i) !== first;
        assert.ok(other > 100, `the first frame is all one colour but ${other} pixels`);
        const threads = await page.evaluate(() => document.body.dataset.threads);
        const cores = await page.evaluate(() => navigator.hardwareConcurrency);
        assert.ok(cores < 2 || Number(threads) > 1, `isolated on ${cores} cores, the engine runs on ${threads} threads`);
        await waitSteps(page, 10);
    }));

    test('a seeded script gives the native dumps at several steps and the native shot', () => withPage(isolated, async (page) => {
        const native = await runNative(cut(seeded, cuts), { outputs: cuts.map((n) => `d${n}.json`) });
        const full = await runNative(seeded + 'shot end.png\n', { outputs: ['end.png'] });
        assert.equal(native[`d${cuts.at(-1)}.json`].toString(), full.dump, 'the native dumps agree with the dump at exit');
        for (const n of cuts)
            assertSameDump(await hook.replay(page, upTo(seeded, n)), native[`d${n}.json`].toString(), `after ${n} steps`);
        assert.ok(JSON.parse(full.dump).particles.length > 100, 'the script made particles');
        assert.equal(await hook.replay(page, seeded), full.dump, 'a second replay of the same script');
        // The frame drawn last is the replay's, or live steps after it: either way the native one of its step.
        const { state, png } = await hook.stateAndShot(page);
        const step = JSON.parse(state).step;
        const shot = step === scriptSteps(seeded) ? full['end.png'] : (await nativeAt(seeded, step, 'shot end.png\n'))['end.png'];
        assertSamePixels(png, shot, `the shot at step ${step}`);
        await assertCanvasShowsShot(page, 'after the replays');
    }));

    test('keys typed into the page change the live state as on the desktop', () => withPage(isolated, async (page) => {
        await press(page, '#record');  // recording from here on
        const read = async () => JSON.parse(await hook.state(page));
        const start = await read();
        const settings = (s) => [s.globals.size, s.globals.ang, s.globals.rots, s.globals.redirection, s.controller.segs];

        await page.keyboard.press('a');
        await until(page, 'A to randomise the settings', async (was) => {
            const s = JSON.parse(await window.whorlcraft.state());
            return JSON.stringify([s.globals.size, s.globals.ang, s.globals.rots, s.globals.redirection, s.controller.segs]) !== was;
        }, JSON.stringify(settings(start)));

        const shade = (await read()).controller.shade;
        await page.keyboard.press('q');
        await until(page, 'Q to change the mode',
            async (was) => JSON.parse(await window.whorlcraft.state()).controller.shade !== was, shade);
        assert.equal((await read()).controller.shade, (shade + 1) % 3, 'Q takes the next mode');

        // Space held with the button down draws at the mouse, in room units.
        const box = await page.locator('#canvas').boundingBox();
        const at = { x: box.x + box.width * 0.3, y: box.y + box.height * 0.6 };
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.keyboard.down(' ');
        await waitSteps(page, 20);
        await page.keyboard.up(' ');
        await page.mouse.up();
        const drawn = await read();
        const roomAt = { x: (at.x - box.x) * drawn.room.width / box.width, y: (at.y - box.y) * drawn.room.height / box.height };
        assert.ok(Math.abs(drawn.mouse.x - roomAt.x) <= 1 && Math.abs(drawn.mouse.y - roomAt.y) <= 1,
            `the mouse is at (${drawn.mouse.x}, ${drawn.mouse.y}) in the room, not at (${roomAt.x}, ${roomAt.y})`);
        const near = drawn.particles.filter((p) => Math.hypot(p.x - roomAt.x, p.y - roomAt.y) < 300).length;
        assert.ok(near > 20, `only ${near} particles near the mouse after drawing there`);

        await page.keyboard.press('F1');
        await waitSteps(page, 5);
        // Stopping the recording downloads the session as a script.
        const [download] = await Promise.all([page.waitForEvent('download'), press(page, '#record')]);
        const recorded = readFileSync(await download.path(), 'utf8');
        for (const key of ['a', 'q', 'space', 'f1'])
            assert.match(recorded, new RegExp(`^(press|down) ${key}$`, 'm'), `the recording holds ${key}`);

        // The desktop, given what the page recorded, is where the page is now: state and frame.
        await waitSteps(page, 2);
        await assertGoesOnAsNative(page, recorded, 'the desktop replaying the page\'s recording');
        // F1 reached the session: without it the desktop's frame has the HUD.
        const step = scriptSteps(recorded);
        const withF1 = await nativeAt(recorded, step, 'shot end.png\n');
        const withoutF1 = await nativeAt(recorded.replace(/^(press|down|up) f1$/gm, ''), step, 'shot end.png\n');
        assert.notEqual(pixelDifference(decodePng(withF1['end.png']), decodePng(withoutF1['end.png'])), '',
            'F1 in the page hides the HUD as it does on the desktop');
    }));

    test('a picture saved in the page replays natively to the page\'s state', () => withPage(isolated, async (page) => {
        await dropScript(page, 'session.txt', Buffer.from(seeded), seeded);
        const [download] = await Promise.all([page.waitForEvent('download'), press(page, '#save')]);
        const picture = readFileSync(await download.path());
        const text = pngText(picture);
        for (const key of ['Software', 'Whorlcraft seed', 'Whorlcraft step', 'Whorlcraft settings', 'Whorlcraft recording'])
            assert.ok(key in text, `the saved picture carries "${key}"`);
        assert.equal(text['Whorlcraft seed'], '7');
        const step = Number(text['Whorlcraft step']);
        const { width, height } = decodePng(picture);
        assert.deepEqual([width, height], [640, 360], 'the picture is of the room the script fixed');
        // The desktop replays the page's picture to the page's state at that step.
        const dir = mkdtempSync('/tmp/whorl-picture-');
        writeFileSync(`${dir}/picture.png`, picture);
        const native = await runNative(`${dir}/picture.png`, { file: true }).finally(() => rmSync(dir, { recursive: true }));
        assert.equal(JSON.parse(native.dump).step, step, 'the desktop\'s replay ends at the picture\'s step');
        const pageAt = await nativeAt(seeded, step);
        assertSameDump(native.dump, pageAt.dump, 'the desktop replaying the page\'s picture');
        await assertGoesOnAsNative(page, text['Whorlcraft recording'], 'the page after saving', { pixels: false });
    }));

    test('the save button pressed during a replay saves once the replay is over', () => withPage(isolated, async (page) => {
        const long = seeded + 'step 1500\n';
        await dropFile(page, 'long.txt', Buffer.from(long), 'text/plain');
        await page.waitForFunction(() => /^replaying /.test(document.querySelector('#message')?.textContent ?? ''),
            null, { timeout: patience, polling: 20 });
        const [download] = await Promise.all([page.waitForEvent('download', { timeout: patience }), (async () => {
            await press(page, '#save');
            await page.waitForFunction(() => /saved when the replay is over/.test(
                document.querySelector('#message')?.textContent ?? ''), null, { timeout: patience, polling: 20 });
        })()]);
        const text = pngText(readFileSync(await download.path()));
        assert.ok(Number(text['Whorlcraft step']) > scriptSteps(long), 'the picture is of a step after the replay');
    }));

    test('a picture saved natively replays when dropped on the page', () => withPage(isolated, async (page) => {
        const native = await runNative(seeded + 'picture native.png\n', { outputs: ['native.png'] });
        await dropScript(page, 'native.png', native['native.png'], seeded);
        await assertGoesOnAsNative(page, seeded, 'the page replaying the desktop\'s picture');
    }));

    test('without isolation the page runs on one thread and gives the same dumps', () => withPage(plain, async (page) => {
        assert.equal(await page.evaluate(() => document.body.dataset.threads), '1');
        assert.equal(await page.evaluate(() => crossOriginIsolated), false);
        await dropScript(page, 'session.txt', Buffer.from(seeded), seeded);
        await assertGoesOnAsNative(page, seeded, 'on one thread, live');
        const full = await runNative(seeded);
        assertSameDump(await hook.replay(page, seeded), full.dump, 'on one thread');
        await assertCanvasShowsShot(page, 'on one thread');
    }));

    test('what cannot be replayed says so in one line and changes nothing', () => withPage(isolated, async (page) => {
        await dropScript(page, 'session.txt', Buffer.from(seeded), seeded);
        const blank = encodePng(4, 4, Buffer.alloc(64, 200), { Software: 'a paint program' });
        const cases = [
            { name: 'notes.txt', bytes: Buffer.from('Shopping: eggs, milk\nand bread\n'), type: 'text/plain' },
            { name: 'archive.gz', bytes: Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xfe, 0, 1]), type: 'application/gzip' },
            { name: 'holiday.png', bytes: blank, type: 'image/png' },
            // A recording that unpacks past 16 MB, from a few kilobytes.
            { name: 'bomb.png', bytes: encodePng(4, 4, Buffer.alloc(64, 200), {}, { 'Whorlcraft recording': 'seed 3\n' + 'step 1\n'.repeat(2.5e6) }),
                type: 'image/png', says: /larger than 16 MB/ },
            { name: 'broken.txt', bytes: Buffer.from('seed 3\nstep 10\nmouse 1\nstep 5\n'), type: 'text/plain' },
        ];
        let message = await page.$eval('#message', (e) => e.textContent).catch(() => '');
        for (const c of cases) {
            await dropFile(page, c.name, c.bytes, c.type);
            message = await nextMessage(page, message);
            assert.ok(!/\n/.test(message.trim()), `${c.name}: one line, not ${JSON.stringify(message)}`);
            assert.ok(message.includes(c.name), `${c.name}: the line names the file: ${JSON.stringify(message)}`);
            if (c.says) assert.match(message, c.says);
            await waitSteps(page, 2);
            await assertGoesOnAsNative(page, seeded, `${c.name} dropped`, { pixels: false });
        }
        // The hook refuses a malformed script in one line too, and the session goes on.
        const refused = await page.evaluate((t) => window.whorlcraft.replay(t).then(() => '', (e) => String(e?.message ?? e)),
            'seed 3\nstep 4\njump 2\n');
        assert.match(refused, /line 3/, 'the refusal gives the line');
        assert.ok(!refused.includes('\n'), `one line: ${JSON.stringify(refused)}`);
        await assertGoesOnAsNative(page, seeded, 'a malformed script replayed', { pixels: false });
    }));
});
