// The package under Node over archives that the project's tools write: fields, bytes,
// every kind of source, code pages, test() and salvage() on damage, and bad input.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { open as openHandle } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { open, VevError } from 'deded';

const ROOT = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
const BUILD = process.env.DEDED_BUILD || join(ROOT, 'build');
const work = mkdtempSync(join(tmpdir(), 'deded-js-test-'));
const fixture = (name) => join(work, name);

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return ((c ^ 0xffffffff) >>> 0).toString(16).padStart(8, '0');
}

// make_web_fixtures' text members: the same lines, numbered.
const textLines = (count, word) =>
  Array.from({ length: count }, (_, i) => `${word} line ${i + 1}, with words that come back again and again\n`).join('');
const utf8 = (text) => new TextEncoder().encode(text);

async function all(iterable) {
  const items = [];
  for await (const item of iterable) items.push(item);
  return items;
}

async function withArchive(source, options, work) {
  const archive = await open(source, options);
  try {
    return await work(archive);
  } finally {
    await archive.close();
  }
}

async function collect(stream) {
  const chunks = await all(stream);
  return Buffer.concat(chunks);
}

before(() => {
  const made = spawnSync(join(BUILD, 'make_web_fixtures'), [work]);
  assert.equal(made.status, 0, `make_web_fixtures in ${BUILD}: ${made.stderr}`);
});
after(() => rmSync(work, { recursive: true, force: true }));

describe('members', () => {
  test('fields and bytes of every method', async () => {
    await withArchive(fixture('methods.vev'), {}, async (archive) => {
      assert.equal(archive.info.name, 'ARCHIVE.VEV');
      assert.equal(archive.info.startOffset, 0);
      const members = await all(archive.members());
      assert.deepEqual(members.map((m) => m.name), [
        'text0.txt', 'binary0.bin', 'text1.txt', 'binary1.bin', 'text2.txt', 'binary2.bin', 'text3.txt',
        'binary3.bin', 'text4.txt', 'binary4.bin', 'empty.bin', 'a name longer than the column.txt']);
      const text = utf8(textLines(3000, 'text'));
      let binary = null;
      let lastData = 0;
      for (const [i, m] of members.entries()) {
        assert.equal(m.index, i);
        assert.ok(m.headerOffset >= lastData && m.dataOffset > m.headerOffset, m.name);
        lastData = m.dataOffset + m.packedSize;
        assert.deepEqual(m.nameBytes, utf8(m.name));
        assert.match(m.crc32, /^[0-9a-f]{8}$/);
        assert.equal(m.comment, '');
        assert.equal(m.continued, false);
        assert.equal(m.continuationOffset, 0);
        assert.equal(m.supported, true);
        assert.ok(m.modified instanceof Date);
        const bytes = await m.bytes();
        assert.ok(bytes instanceof Uint8Array);
        assert.equal(bytes.length, m.originalSize);
        assert.equal(crc32(bytes), m.crc32, m.name);
        if (m.name.startsWith('text')) {
          assert.deepEqual(bytes, text);
          assert.equal(m.text, true);
          assert.equal(m.fileType, 1);
          assert.equal(m.method, Number(m.name[4]));
          if (m.method > 0) assert.ok(m.packedSize < m.originalSize / 4, m.name);
        } else if (m.name.startsWith('binary')) {
          binary ??= bytes;
          assert.deepEqual(bytes, binary);
          assert.equal(m.text, false);
          assert.equal(m.originalSize, 40000);
        }
      }
      assert.equal(members[10].originalSize, 0);
      assert.equal(members[10].crc32, '00000000');
      assert.deepEqual(await members[11].bytes(), utf8(textLines(20, 'long')));
    });
  });

  test('the demo archive as deded lists it', async () => {
    await withArchive(join(ROOT, 'examples/demo.vev'), {}, async (archive) => {
      const members = await all(archive.members());
      assert.deepEqual(members.map((m) => [m.name, m.originalSize, m.packedSize, m.method, m.crc32, m.text]), [
        ['README.TXT', 223, 223, 0, '85e402d6', true],
        ['docs/notes.txt', 10892, 543, 1, '967ef58d', true],
        ['docs/guide.txt', 11115, 707, 2, '0781e1e0', true],
        ['data/pattern.bin', 4096, 2111, 3, '4d6768fc', false],
        ['data/table.bin', 30000, 1264, 4, 'cacdd582', false],
      ]);
      const m = members[0].modified;
      assert.deepEqual([m.getFullYear(), m.getMonth() + 1, m.getDate(), m.getHours(), m.getMinutes(), m.getSeconds()],
        [2024, 12, 22, 20, 0, 0]);
      for (const member of members) assert.equal(crc32(await member.bytes()), member.crc32);
    });
  });

  test('attributes, origin and folders', async () => {
    await withArchive(fixture('tree.vev'), {}, async (archive) => {
      const members = await all(archive.members());
      const byName = Object.fromEntries(members.map((m) => [m.name, m]));
      assert.equal(byName['docs/READ.ME'].attributes, 0x21);
      assert.equal(byName['other/System.txt'].originSystem, 0);
      assert.equal(byName['top.txt'].originSystem, 2);
      assert.deepEqual(await byName['docs/deep/notes.txt'].bytes(), utf8(textLines(50, 'notes')));
    });
  });

  test('stream() gives the bytes that bytes() gives', async () => {
    await withArchive(fixture('methods.vev'), {}, async (archive) => {
      for await (const m of archive.members()) {
        const streamed = await collect(m.stream());
        assert.deepEqual(new Uint8Array(streamed), await m.bytes(), m.name);
      }
    });
  });

  test('a stream decodes no further ahead of its reader than a few chunks, and stops when cancelled', { timeout: 60000 }, async () => {
    const content = fixture('large.bin');
    writeFileSync(content, Buffer.alloc(32 << 20, 0x41));
    const packed = spawnSync(join(BUILD, 'vevpack'), [fixture('large.vev'), '0', content, content]);
    assert.equal(packed.status, 0, String(packed.stderr));
    await withArchive(fixture('large.vev'), {}, async (archive) => {
      const [first, second] = await all(archive.members());
      const reader = first.stream().getReader();
      assert.ok((await reader.read()).value.length > 0);
      await new Promise((done) => setTimeout(done, 300));
      // What the worker sent meanwhile waits in the stream: reads it answers at once.
      let queued = 0;
      for (let next; (next = await Promise.race([reader.read(), Promise.resolve(null)])) && !next.done;) queued++;
      assert.ok(queued < 16, `${queued} chunks came ahead of the reader`);
      await reader.cancel();
      // The worker goes on with other work, and an unread stream of the second member
      // does not keep the archive from closing.
      assert.equal((await archive.test()).ok, true);
      await second.stream().getReader().read();
    });
  });

  test('two walks at once each see every member', async () => {
    await withArchive(fixture('tree.vev'), {}, async (archive) => {
      const [a, b] = await Promise.all([all(archive.members()), all(archive.members())]);
      assert.equal(a.length, 6);
      assert.deepEqual(a.map((m) => m.name), b.map((m) => m.name));
    });
  });
});

describe('sources', () => {
  const SOURCES = [
    ['path', (p) => p],
    ['file URL', (p) => pathToFileURL(p)],
    ['FileHandle', (p) => openHandle(p, 'r')],
    ['Buffer', (p) => readFileSync(p)],
    ['ArrayBuffer', (p) => new Uint8Array(readFileSync(p)).buffer],
    ['Uint8Array inside a larger buffer', (p) => {
      const bytes = readFileSync(p);
      const larger = new Uint8Array(bytes.length + 20);
      larger.set(bytes, 7);
      return larger.subarray(7, 7 + bytes.length);
    }],
    ['Blob', (p) => new Blob([readFileSync(p)])],
  ];
  for (const [kind, make] of SOURCES) {
    test(kind, async () => {
      const source = await make(fixture('tree.vev'));
      const seen = await withArchive(source, {}, async (archive) =>
        Promise.all((await all(archive.members())).map(async (m) => [m.name, crc32(await m.bytes()), m.crc32])));
      assert.equal(seen.length, 6);
      for (const [name, actual, stored] of seen) assert.equal(actual, stored, name);
      if (kind === 'FileHandle') {
        // The handle stays the caller's, open.
        assert.equal((await source.stat()).isFile(), true);
        await source.close();
      }
    });
  }

  test('a Blob is read by slices, never whole', async () => {
    // Eight members of 1 MiB: listing reads a buffer at each header, not the data.
    const content = fixture('mebibyte.bin');
    writeFileSync(content, Buffer.alloc(1 << 20, 0x5a));
    const packed = spawnSync(join(BUILD, 'vevpack'), [fixture('eight.vev'), '0', '--repeat', '8', content]);
    assert.equal(packed.status, 0, String(packed.stderr));
    const bytes = readFileSync(fixture('eight.vev'));
    const slices = [];
    class CountingBlob extends Blob {
      slice(start, end) {
        slices.push(end - start);
        return super.slice(start, end);
      }
    }
    const blob = new CountingBlob([bytes]);
    await withArchive(blob, {}, async (archive) => {
      const members = await all(archive.members());
      assert.equal(members.length, 8);
      const listed = slices.reduce((a, b) => a + b, 0);
      assert.ok(listed < bytes.length / 2, `listing read ${listed} of ${bytes.length} bytes`);
      slices.length = 0;
      assert.equal(crc32(await members[5].bytes()), members[5].crc32);
      assert.ok(Math.max(...slices) <= 1 << 20);
      assert.ok(slices.reduce((a, b) => a + b, 0) < 2 * members[5].packedSize);
    });
  });

  test('offsets past 4 GiB in a sparse file', async () => {
    // The demo's second header made a stored member of almost 4 GiB of holes, twice,
    // then its first member after them.
    const demo = readFileSync(join(ROOT, 'examples/demo.vev'));
    const members = await withArchive(demo, {}, (archive) => all(archive.members()));
    const [first, second] = members;
    const mainHeader = demo.subarray(0, first.headerOffset);
    const header = Buffer.from(demo.subarray(first.headerOffset, first.dataOffset));
    const data = demo.subarray(first.dataOffset, first.dataOffset + first.packedSize);
    const big = Buffer.from(demo.subarray(second.headerOffset, second.dataOffset));
    const HUGE = 0xffff0000;
    // Header: signature, body size, body (sizes at 12 and 16), the body's CRC-32.
    const bodySize = big.readUInt16LE(2);
    big[9] = 0;   // stored: method 0
    big.writeUInt32LE(HUGE, 4 + 12);
    big.writeUInt32LE(HUGE, 4 + 16);
    big.writeUInt32LE(parseInt(crc32(big.subarray(4, 4 + bodySize)), 16), 4 + bodySize);
    const path = fixture('huge.vev');
    const fd = openSync(path, 'w');
    let at = 0;
    at += writeSync(fd, mainHeader, 0, mainHeader.length, at);
    for (let i = 0; i < 2; i++) at += writeSync(fd, big, 0, big.length, at) + HUGE;
    for (const part of [header, data, Buffer.from([0x60, 0xea, 0, 0])]) at += writeSync(fd, part, 0, part.length, at);
    ftruncateSync(fd, at);
    closeSync(fd);
    // Only the path: Node's openAsBlob gives such a file a size modulo 4 GiB.
    await withArchive(path, {}, async (archive) => {
      const found = await all(archive.members());
      assert.deepEqual(found.map((m) => m.name), ['docs/notes.txt', 'docs/notes.txt', 'README.TXT']);
      assert.equal(found[1].packedSize, HUGE);
      assert.equal(found[2].headerOffset, mainHeader.length + 2 * (big.length + HUGE));
      assert.ok(found[2].dataOffset > 2 ** 32);
      assert.equal(archive.info.fileSize, at);
      assert.deepEqual(await found[2].bytes(), new Uint8Array(data));
    });
    rmSync(path);
  });
});

describe('names', () => {
  const NAMES = [
    // [code page, stored bytes of the first member, the name as decoded]
    [undefined, 'caf\xe9.txt', 'cafΘ.txt'],
    ['cp437', 'caf\xe9.txt', 'cafΘ.txt'],
    ['latin1', 'caf\xe9.txt', 'café.txt'],
    ['cp1252', 'caf\xe9.txt', 'café.txt'],
    ['cp850', 'caf\xe9.txt', 'cafÚ.txt'],
    ['cp852', 'caf\xe9.txt', 'cafÚ.txt'],
    ['cp866', 'caf\xe9.txt', 'cafщ.txt'],
  ];
  for (const [codePage, stored, decoded] of NAMES) {
    test(`${codePage ?? 'default'}`, async () => {
      await withArchive(fixture('names.vev'), { codePage }, async (archive) => {
        const members = await all(archive.members());
        assert.deepEqual(members[0].nameBytes, Uint8Array.from(stored, (c) => c.charCodeAt(0)));
        assert.equal(members[0].name, decoded);
        // UTF-8 names are kept unless a page is asked for.
        const expected = codePage ? members[2].name : 'naïve/€ 日本.txt';
        assert.equal(members[2].name, expected);
        if (!codePage) {
          assert.equal(members[2].codePage, 'utf-8');
          assert.equal(members[3].name, 'Çü/░▒█ box╔═╗.bin');
        }
      });
    });
  }
});

describe('damage', () => {
  test('test() gives every member its verdict', async () => {
    await withArchive(fixture('broken.vev'), {}, async (archive) => {
      const report = await archive.test();
      assert.equal(report.ok, false);
      assert.equal(report.error, null);
      assert.deepEqual(report.results.map((r) => [r.member.name, r.status, r.error?.code ?? null]), [
        ['good.txt', 'ok', null],
        ['docs/crc.txt', 'crc_error', 'VEV_E_CRC'],
        ['new-method.bin', 'unsupported', 'VEV_E_UNSUPPORTED'],
        ['secret.txt', 'unsupported', 'VEV_E_UNSUPPORTED'],
        ['docs/fine.txt', 'ok', null],
        ['docs/bad codes.txt', 'damaged', 'VEV_E_BAD_DATA'],
        ['never.txt', 'ok', null],
      ]);
      const members = await all(archive.members());
      await assert.rejects(members[1].bytes(), (e) => e instanceof VevError && e.code === 'VEV_E_CRC' && e.status === -10);
      await assert.rejects(collect(members[1].stream()), (e) => e instanceof VevError && e.code === 'VEV_E_CRC');
      assert.equal(members[2].supported, false);
      await assert.rejects(members[2].bytes(), { code: 'VEV_E_UNSUPPORTED' });
    });
  });

  test('test() of a sound archive', async () => {
    const report = await withArchive(fixture('methods.vev'), {}, (archive) => archive.test());
    assert.equal(report.ok, true);
    assert.equal(report.results.length, 12);
  });

  test('a cut archive: the walk ends in an error after its good members', async () => {
    await withArchive(fixture('truncated.vev'), {}, async (archive) => {
      const report = await archive.test();
      assert.equal(report.ok, false);
      assert.deepEqual(report.results.map((r) => [r.member.name, r.status]), [['first.txt', 'ok'], ['second.txt', 'damaged']]);
      const steps = await all(archive.salvage());
      assert.deepEqual(steps.map((s) => s.type), ['member', 'member', 'damage']);
      assert.equal(steps[1].member.name, 'second.txt');
      assert.equal(steps[2].damage.kind, 'truncated');
      assert.equal(steps[2].damage.offset, steps[1].member.dataOffset);
      assert.deepEqual(await steps[0].member.bytes(), utf8(textLines(30, 'first')));
    });
  });

  test('salvage() past a damaged header', async () => {
    const bytes = readFileSync(fixture('tree.vev'));
    const members = await withArchive(bytes, {}, (archive) => all(archive.members()));
    const hit = members[2];
    bytes[hit.headerOffset + 10] ^= 0xff;   // a byte of the header's body: its CRC fails
    await withArchive(bytes, {}, async (archive) => {
      await assert.rejects(all(archive.members()), { code: 'VEV_E_HEADER_CRC' });
      const report = await archive.test();
      assert.equal(report.results.length, 2);
      assert.equal(report.error.code, 'VEV_E_HEADER_CRC');
      const steps = await all(archive.salvage());
      const names = steps.filter((s) => s.type === 'member').map((s) => s.member.name);
      assert.deepEqual(names, members.filter((m) => m !== hit).map((m) => m.name));
      const damage = steps.find((s) => s.type === 'damage').damage;
      assert.equal(damage.kind, 'header');
      assert.equal(damage.offset, hit.headerOffset);
      assert.equal(typeof damage.message, 'string');
      const last = steps.at(-1).member;
      assert.equal(crc32(await last.bytes()), last.crc32);
    });
  });

  test('a walk that fails at its first member fails the same way again', async () => {
    const bytes = readFileSync(fixture('tree.vev'));
    const [first] = await withArchive(bytes, {}, (archive) => all(archive.members()));
    bytes[first.headerOffset + 10] ^= 0xff;
    await withArchive(bytes, {}, async (archive) => {
      for (let i = 0; i < 2; i++) await assert.rejects(all(archive.members()), { code: 'VEV_E_HEADER_CRC' });
      const report = await archive.test();
      assert.deepEqual([report.ok, report.results.length, report.error.code], [false, 0, 'VEV_E_HEADER_CRC']);
    });
  });

  test('a header past where open looks: open with salvage, walk with salvage()', async () => {
    const tree = readFileSync(fixture('tree.vev'));
    const bytes = new Uint8Array(600000 + tree.length).fill(0x41);
    bytes.set(tree, 600000);
    await assert.rejects(open(bytes), { code: 'VEV_E_NOT_ARCHIVE' });
    await withArchive(bytes, { salvage: true }, async (archive) => {
      assert.equal(archive.info.startOffset, 600000);
      await assert.rejects(all(archive.members()), { code: 'VEV_E_NOT_ARCHIVE' });
      await assert.rejects(archive.test(), { code: 'VEV_E_NOT_ARCHIVE' });
      const steps = await all(archive.salvage());
      assert.deepEqual(steps.map((s) => s.member.name),
        ['top.txt', 'docs/guide.txt', 'docs/deep/er/table.bin', 'docs/deep/notes.txt', 'docs/READ.ME', 'other/System.txt']);
      assert.deepEqual(await steps[3].member.bytes(), utf8(textLines(50, 'notes')));
    });
  });
});

describe('errors', () => {
  const BAD = [
    ['a number', () => 42, TypeError],
    ['null', () => null, TypeError],
    ['bytes that are no archive', () => new Uint8Array(1000), { code: 'VEV_E_NOT_ARCHIVE', status: -5 }],
    ['an empty Blob', () => new Blob([]), { code: 'VEV_E_NOT_ARCHIVE' }],
    ['a missing path', () => join(work, 'missing.vev'), { code: 'VEV_E_OPEN', status: -3 }],
    ['a folder', () => { mkdirSync(join(work, 'folder'), { recursive: true }); return join(work, 'folder'); }, { code: 'VEV_E_OPEN' }],
    ['a Blob whose reads fail', () => new (class extends Blob {
      slice() { throw new Error('gone'); }
    })([new Uint8Array(100)]), { code: 'VEV_E_CALLBACK' }],
  ];
  for (const [what, make, expected] of BAD) {
    test(what, async () => {
      await assert.rejects(open(make()), expected);
    });
  }

  test('an unknown code page', async () => {
    await assert.rejects(open(fixture('tree.vev'), { codePage: 'cp999' }), RangeError);
  });

  test('calls after close', async () => {
    const archive = await open(fixture('tree.vev'));
    const [member] = await all(archive.members());
    await archive.close();
    await archive.close();
    await assert.rejects(member.bytes(), { code: 'VEV_E_ARGUMENT' });
    await assert.rejects(all(archive.members()), { code: 'VEV_E_ARGUMENT' });
  });
});
