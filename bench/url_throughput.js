// Not a test: the JavaScript half of bench/url_vs_node.py, the same work as url_throughput.cpp with Node's
// URL.parse, printing the same figures. A ".json" file is the Web Platform Tests table: its inputs, each against
// its base.
'use strict';

const fs = require('fs');

const [file, repetitionsText] = process.argv.slice(2);
const repetitions = Number(repetitionsText);
function readLines(text) {
    return text.split('\n').filter((line) => line !== '').map((line) => {
        const tab = line.indexOf('\t');
        return tab < 0 ? [line, undefined] : [line.slice(0, tab), line.slice(tab + 1)];
    });
}
function readTable(text) {
    return JSON.parse(text).filter((entry) => typeof entry === 'object')
        .map((entry) => [entry.input, entry.base === null ? undefined : entry.base]);
}
const text = fs.readFileSync(file, 'utf8');
const lines = file.endsWith('.json') ? readTable(text) : readLines(text);

let parsed = 0;
let hrefBytes = 0;
function parseAll() {
    for (const [input, base] of lines) {
        const url = base === undefined ? URL.parse(input) : URL.parse(input, base);
        if (url !== null) {
            ++parsed;
            hrefBytes += url.href.length;
        }
    }
}
// One pass untimed, for the compiler to warm up.
parseAll();
parsed = 0;
hrefBytes = 0;
const start = process.hrtime.bigint();
for (let r = 0; r < repetitions; ++r) {
    parseAll();
}
const ns = Number(process.hrtime.bigint() - start);
console.log(JSON.stringify({ ns, addresses: lines.length * repetitions, parsed, href_bytes: hrefBytes }));
