// Transliterates each line of standard input to ASCII with any-ascii and writes one line out
// per line in, so a caller can pair the results with its inputs by position.
'use strict';
const anyAscii = require('any-ascii').default || require('any-ascii');

const lines = require('fs').readFileSync(0, 'utf8').split('\n');
if (lines[lines.length - 1] === '') lines.pop();
process.stdout.write(lines.map((line) => anyAscii(line)).join('\n') + '\n');
