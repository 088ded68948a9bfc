#!/usr/bin/env node
// Reads a TZQ1 table the way the library does and compares it with geo-tz: a few border towns,
// every place of PLACES.csv, and random positions spread evenly over the sphere.
//
// usage: node check_timezones.js TABLE.tzq PLACES.csv [randomCount=100000]
'use strict';
const fs = require('fs');
const { find } = require('geo-tz/all');
const tzq = require('./tzq');

const [tablePath, placesPath, countArg] = process.argv.slice(2);
const { zoneAt } = tzq.load(tablePath);
const SPOTS = [
  [48.8584, 2.2945, 'Europe/Paris'],
  [65.85, 24.15, 'Europe/Helsinki'],        // Tornio, one kilometre from Sweden
  [65.8355, 24.1368, 'Europe/Stockholm'],   // Haparanda
  [31.7619, -106.485, 'America/Denver'],    // El Paso
  [31.6904, -106.4245, 'America/Ciudad_Juarez'],
  [32.5149, -117.0382, 'America/Tijuana'],
  [32.7157, -117.1611, 'America/Los_Angeles'],  // San Diego
  [-31.5553, 159.0821, 'Australia/Lord_Howe'],
];
let failed = 0;
for (const [lat, lon, expected] of SPOTS) {
  const got = zoneAt(lat, lon);
  if (got !== expected) failed++;
  console.log(`${got === expected ? 'ok  ' : 'FAIL'} (${lat}, ${lon}) -> ${got}, expected ${expected}`);
}

function agreement(points) {
  let same = 0;
  for (const [lat, lon] of points) if (find(lat, lon).includes(zoneAt(lat, lon))) same++;
  return `${same}/${points.length} (${((100 * same) / points.length).toFixed(3)} %)`;
}
const places = fs.readFileSync(placesPath, 'ascii').split('\r\n').slice(1).filter(Boolean)
  .map((line) => line.split(',', 2).map(Number));
console.log(`places in the same zone as geo-tz: ${agreement(places)}`);
// A 32-bit linear congruential generator; Math.imul keeps the product exact, which a product of
// doubles past 2^53 would not (the sequence would fall into a short cycle).
let seed = 12345;
const random = () => (seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 4294967296;
const points = [];
for (let i = 0; i < Number(countArg || 100000); i++) {
  points.push([(Math.asin(2 * random() - 1) * 180) / Math.PI, 360 * random() - 180]);
}
// Over the sea the table gives the nearby land zone where geo-tz gives an Etc/ zone, by design.
const onLand = points.filter(([lat, lon]) => !find(lat, lon)[0].startsWith('Etc/'));
console.log(`random positions on land in the same zone as geo-tz: ${agreement(onLand)}`);
process.exit(failed ? 1 : 0);
