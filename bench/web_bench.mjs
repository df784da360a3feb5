// Steps a second of the page in headless Chromium at 1920x1080: 10k and 100k
// particles drawn as lines, in each mode, cross-origin isolated (the engine
// on Web Workers) and not (one thread). A benchmark, not a test: it prints a
// Markdown table. Needs the web site (WEB_BUILD_ONLY=1 ./web.sh) and
// tests/web/setup.sh's tools.
//   node bench/web_bench.mjs [--seconds S] [--particles N] [--pages isolated|plain]
// WEB_SITE=DIR measures the page built in DIR (a copy of an older
// build-web/site, say, to compare builds in one sitting).
// "live" is the page as a user has it: requestAnimationFrame paces it at 60
// steps a second at most, and a slow frame slows the steps. "replay" runs
// steps as fast as the page can, as a dropped script does before going live.
import { cpus, loadavg } from 'node:os';
import {
    dropFile, hook, launchBrowser, openPage, patience, scriptSteps, startServer, until,
} from '../tests/web/harness.mjs';

const args = process.argv.slice(2);
const seconds = Number(args.includes('--seconds') ? args[args.indexOf('--seconds') + 1] : 3);
const modes = ['None', 'Blur', 'Palette'];
const counts = args.includes('--particles') ? [Number(args[args.indexOf('--particles') + 1])] : [10000, 100000];
const pages = args.includes('--pages') ? [args[args.indexOf('--pages') + 1]] : ['isolated', 'plain'];
const replaySteps = 240;

// A session of exactly n particles drawn as lines (the style a run starts
// with), bouncing off the edges (as it starts too) so none is lost: the
// count at the mouse goes to 100 a step, then space is held n/100 steps.
function setup(n, mode) {
    const lines = ['seed 1', 'size 1920x1080', 'mouse 960 540', 'step 1'];
    for (let i = 0; i < 97; ++i) lines.push('press 0', 'step 1');
    lines.push('down space', `step ${Math.ceil(n / 100)}`, 'up space');
    for (let i = 0; i < mode; ++i) lines.push('press q', 'step 1');
    return lines.join('\n') + '\n';
}

async function measure(browser, server, n, mode) {
    const page = await openPage(browser, server.url, { width: 1920, height: 1080 });
    try {
        const script = setup(n, mode);
        // Live: the script dropped on a fresh page, replayed, then steps counted
        // over a while. The page names the file once the new session is there,
        // and goes live (a step past the script's) once it is replayed.
        await dropFile(page, 'bench.txt', Buffer.from(script), 'text/plain');
        await until(page, 'the set-up replay to start', () => document.querySelector('#message').textContent.includes('bench.txt'));
        await until(page, 'the set-up replay', async (steps) => Number(await window.whorlcraft.steps()) > steps,
            scriptSteps(script), { within: patience * 5 });
        const state = JSON.parse(await hook.state(page));
        if (state.particles.length !== n || state.controller.shade !== mode)
            throw new Error(`the session holds ${state.particles.length} particles in mode ${state.controller.shade}, not ${n} in ${mode}`);
        const live = await page.evaluate(async (ms) => {
            const count = async () => Number(await window.whorlcraft.steps());
            await new Promise((ok) => setTimeout(ok, 1000));  // warm up
            const s0 = await count(), t0 = performance.now();
            await new Promise((ok) => setTimeout(ok, ms));
            return (await count() - s0) / ((performance.now() - t0) / 1000);
        }, seconds * 1000);

        // Replay as fast as the page goes, the extra steps after the set-up counted.
        const replay = await page.evaluate(async ([t, from, extra]) => {
            const steps = () => Number(window.whorlcraft.steps());
            const done = window.whorlcraft.replay(t + `step ${extra}\n`);
            const tick = () => new Promise((ok) => setTimeout(ok, 10));
            while (steps() >= from) await tick();  // the live session, until the replay's starts
            while (steps() < from) await tick();
            const s0 = steps(), t0 = performance.now();
            await done;
            return (steps() - s0) / ((performance.now() - t0) / 1000);
        }, [script, scriptSteps(script), replaySteps]);
        const threads = await page.evaluate(() => document.body.dataset.threads);
        return { live, replay, threads };
    } finally {
        await page.context().close();
    }
}

const load = loadavg()[0];
const browser = await launchBrowser();
const version = browser.version();
const servers = {};
for (const name of pages) servers[name] = await startServer({ isolation: name === 'isolated' });
const rows = [];
try {
    for (const [name, server] of Object.entries(servers))
        for (const n of counts)
            for (const [mode, title] of modes.entries()) {
                process.stderr.write(`${name} ${n} ${title}... `);
                try {
                    const r = await measure(browser, server, n, mode);
                    process.stderr.write(`${r.live.toFixed(1)} live, ${r.replay.toFixed(1)} replay\n`);
                    rows.push({ name, n, title, ...r });
                } catch (e) {
                    process.stderr.write(`failed: ${e.message.split('\n')[0]}\n`);
                    rows.push({ name, n, title, error: e.message.split('\n')[0] });
                }
            }
} finally {
    await browser.close();
    await Promise.all(Object.values(servers).map((s) => s.stop()));
}

console.log(`Headless Chromium ${version} on ${cpus().length} cores (${cpus()[0].model}), ${new Date().toISOString().slice(0, 16)} UTC, load average ${load.toFixed(1)} at the start; ` +
    `live steps counted over ${seconds} s, replay over ${replaySteps} steps. Target: 60 live steps a second at 10k in every mode with threads.`);
console.log();
console.log('| particles | mode | threads | live steps/s | replay steps/s | target |');
console.log('|---:|---|---:|---:|---:|---|');
for (const r of rows) {
    const threads = r.name === 'isolated' ? `${r.threads ?? '?'} (isolated)` : `${r.threads ?? '?'} (not isolated)`;
    if (r.error) { console.log(`| ${r.n} | ${r.title} | ${threads} | failed: ${r.error} | | |`); continue; }
    const target = r.name === 'isolated' && r.n === 10000 ? (r.live >= 59.5 ? 'met' : 'missed') : '';
    console.log(`| ${r.n} | ${r.title} | ${threads} | ${r.live.toFixed(1)} | ${Number.isFinite(r.replay) ? r.replay.toFixed(1) : '?'} | ${target} |`);
}
