// The fake BlueZ for the end-to-end cases: build/tests/fake_bluez/fake_bluez_serve (the C++
// fixture of tests/fake_bluez as a program) on a private dbus-daemon. The app reaches it through
// DBUS_SYSTEM_BUS_ADDRESS, so the machine's system bus is never touched.
//
//   const reason = await fakeBluezMissing();   // a text when the machine cannot run it
//   const bluez = await startFakeBluez();
//   await bluez.call('add_counter', { address, name, rssi: -58 });
//   await bluez.call('advertise', { address, key, date: 20261217, todayCount: 17, everyMs: 300 });
//   process.env.DBUS_SYSTEM_BUS_ADDRESS = bluez.address;  // before startApp
//   ...
//   await bluez.close();
import { spawn, execFile } from 'node:child_process';
import { access } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { fakeBluezServe, stop } from './harness.mjs';

// The fixture runs the template with Debian's interpreter, whatever python3 comes first on PATH.
const PYTHON = '/usr/bin/python3';

/** Why the fake cannot run here (python3-dbusmock or the tool missing), or null. */
export async function fakeBluezMissing() {
  try {
    await promisify(execFile)(PYTHON, ['-c', 'import dbusmock']);
  } catch {
    return 'python3-dbusmock is not installed';
  }
  try {
    await access(fakeBluezServe);
  } catch {
    return `${fakeBluezServe} is not built`;
  }
  return null;
}

/** Starts the bus and the fake (adapter hci0, powered, no counter); rejects when either fails. */
export async function startFakeBluez() {
  const child = spawn(fakeBluezServe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  let ended = false;
  lines.on('line', (line) => {
    let answer;
    try {
      answer = JSON.parse(line);
    } catch {
      // Not an answer (a child of the fake writing on the shared output): shown, not taken.
      process.stderr.write(`fake_bluez_serve: ${line}\n`);
      return;
    }
    waiting.shift()?.ok(answer);
  });
  const end = (why) => {
    ended = true;
    for (const w of waiting.splice(0)) w.fail(new Error(why));
  };
  child.on('exit', (code, signal) => end(`fake_bluez_serve ended (${signal ?? code})`));
  child.on('error', (e) => end(`fake_bluez_serve: ${e.message}`));
  const next = () => new Promise((ok, fail) => (ended ? fail(new Error('fake_bluez_serve has ended')) : waiting.push({ ok, fail })));

  // The fixture bounds its own start (a slow Python on a loaded machine).
  const hello = await next();
  if (!hello.address) {
    await stop(child);
    throw new Error(`the fake BlueZ did not start: ${hello.error}`);
  }
  return {
    address: hello.address,
    /** One command of the fake's control (see fake_bluez_serve.cpp); its value, or a thrown error. */
    async call(cmd, args = {}) {
      const answer = next();
      child.stdin.write(`${JSON.stringify({ cmd, ...args })}\n`);
      const { ok, value, error } = await answer;
      if (!ok) throw new Error(`fake BlueZ ${cmd}: ${error}`);
      return value;
    },
    /** Ends the fake and its bus (the program stops both when its input ends). */
    async close() {
      child.stdin.end();
      await new Promise((ok) => {
        if (child.exitCode !== null || child.signalCode !== null) return ok();
        const timer = setTimeout(() => child.kill('SIGTERM'), 30_000);
        child.once('exit', () => {
          clearTimeout(timer);
          ok();
        });
      });
    },
  };
}
