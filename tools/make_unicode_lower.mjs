// Writes src/unicode_lower.cpp, the table of simple lower-case mappings
// that SimpleLowerCase uses, from the npm package @unicode/unicode-13.0.0.
//
// Usage:
//   npm install @unicode/unicode-13.0.0   (in any directory outside the repo)
//   node tools/make_unicode_lower.mjs [DIR]
//
// DIR is the directory in which the package was installed (default: the
// current directory). The output goes to src/unicode_lower.cpp next to this
// script, whatever the current directory is.

import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const kPackage = '@unicode/unicode-13.0.0';
const kUnicodeVersion = '13.0.0';
const kCommand = 'node tools/make_unicode_lower.mjs';

const installDir = path.resolve(process.argv[2] ?? '.');
const require = createRequire(path.join(installDir, 'package.json'));
const packageJson = require.resolve(`${kPackage}/package.json`);
const packageDir = path.dirname(packageJson);
const packageVersion = JSON.parse(readFileSync(packageJson, 'utf8')).version;
const dataFile = path.join(packageDir, 'Simple_Case_Mapping', 'Lowercase', 'code-points.mjs');
const lowerMap = (await import(pathToFileURL(dataFile).href)).default;

const mappings = [...lowerMap].sort((x, y) => x[0] - y[0]);
for (const [from, to] of mappings) {
  const valid = (c) => Number.isInteger(c) && c >= 0 && c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
  if (!valid(from) || !valid(to) || from === to) {
    throw new Error(`unexpected mapping ${from} -> ${to}`);
  }
}

// Most mappings come in runs with one delta: a block of capitals (stride 1)
// or alternating capital and small letters (stride 2). A run takes the next
// mapping only when that is the very next mapped code point, so no range
// holds a code point that maps differently.
const ranges = [];
for (const [from, to] of mappings) {
  const delta = to - from;
  const last = ranges[ranges.length - 1];
  if (last !== undefined && last.delta === delta) {
    const gap = from - last.last;
    if (last.first === last.last && gap <= 2) {
      last.stride = gap;
      last.last = from;
      continue;
    }
    if (last.first !== last.last && gap === last.stride) {
      last.last = from;
      continue;
    }
  }
  ranges.push({ first: from, last: from, delta, stride: 1 });
}

// Expanding the ranges must give back exactly the package's map.
let expanded = 0;
for (const range of ranges) {
  for (let c = range.first; c <= range.last; c += range.stride) {
    if (lowerMap.get(c) !== c + range.delta) throw new Error(`range mismatch at ${c}`);
    ++expanded;
  }
}
if (expanded !== lowerMap.size) throw new Error('ranges do not cover the map');

const hex = (c) => '0x' + c.toString(16).toUpperCase().padStart(4, '0');
const lines = [
  `// Generated, do not edit: made by "${kCommand}" from`,
  `// ${kPackage} ${packageVersion}, the simple lower-case mappings of Unicode`,
  `// ${kUnicodeVersion} (Simple_Case_Mapping/Lowercase): ${lowerMap.size} mappings in ${ranges.length} ranges.`,
  '',
  '#include "unicode_lower.h"',
  '',
  'namespace {',
  '',
  'constexpr LowerCaseRange kRanges[] = {',
  ...ranges.map((r) => `    {${hex(r.first)}, ${hex(r.last)}, ${r.delta}, ${r.stride}},`),
  '};',
  '',
  '}  // namespace',
  '',
  'constinit const std::span<const LowerCaseRange> kLowerCaseRanges{kRanges};',
  '',
];

const outFile = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'unicode_lower.cpp');
writeFileSync(outFile, lines.join('\n'));
console.error(`${lowerMap.size} mappings in ${ranges.length} ranges`);

// The checksum that tests/text_test.cpp holds: FNV-1a (64 bits) over the
// mappings in ascending order, each code point and its lower case as four
// bytes, least significant first.
let checksum = 0xcbf29ce484222325n;
for (const [from, to] of mappings) {
  for (const value of [from, to]) {
    for (let shift = 0; shift < 32; shift += 8) {
      checksum ^= BigInt((value >> shift) & 0xff);
      checksum = (checksum * 0x100000001b3n) & 0xffffffffffffffffn;
    }
  }
}
console.error(`checksum of the mappings: 0x${checksum.toString(16).toUpperCase().padStart(16, '0')}`);
