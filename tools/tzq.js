// Reads a TZQ1 time-zone table (the format is described at the top of make_timezones.js) the way
// the library does.
'use strict';
const fs = require('fs');

// Returns { zones, zoneIdAt(lat, lon), zoneAt(lat, lon), nodeCount, size }.
function load(path) {
  const bytes = fs.readFileSync(path);
  if (bytes.toString('ascii', 0, 4) !== 'TZQ1') throw new Error('not a TZQ1 table');
  const zoneCount = bytes.readUInt16LE(4);
  const width = bytes.readUInt16LE(6);
  const height = bytes.readUInt16LE(8);
  const nodeCount = bytes.readUInt32LE(12);
  let offset = 16;
  const zones = [];
  for (let i = 0; i < zoneCount; i++) {
    const length = bytes[offset++];
    zones.push(bytes.toString('ascii', offset, offset + length));
    offset += length;
  }
  const gridOffset = offset;
  const nodeOffset = gridOffset + 4 * width * height;
  if (nodeOffset + 16 * nodeCount !== bytes.length) throw new Error('table size');
  const zoneIdAt = (lat, lon) => {
    // The divisors lie one ulp above 360 and 180, so that longitude 180 and latitude -90 stay
    // in the last cell and a position on a cell edge falls into the west or north cell.
    let x = (width * (180 + lon)) / 360.00000000000006;
    let y = (height * (90 - lat)) / 180.00000000000003;
    const column = Math.min(width - 1, Math.floor(x));
    const row = Math.min(height - 1, Math.floor(y));
    x -= column;
    y -= row;
    let ref = bytes.readUInt32LE(gridOffset + 4 * (row * width + column));
    while (!(ref & 0x80000000)) {
      x *= 2;
      y *= 2;
      const east = x >= 1 ? 1 : 0;
      const south = y >= 1 ? 1 : 0;
      x -= east;
      y -= south;
      ref = bytes.readUInt32LE(nodeOffset + 16 * ref + 4 * (2 * south + east));
    }
    return ref & 0xffff;
  };
  return {
    zones,
    zoneIdAt,
    zoneAt: (lat, lon) => zones[zoneIdAt(lat, lon)],
    nodeCount,
    size: bytes.length,
  };
}

module.exports = { load };
