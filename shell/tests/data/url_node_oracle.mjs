// Second opinion for the URL parser tests: reads one JSON string per line on stdin and answers,
// one JSON object per line and in the same order, with what Node's WHATWG `URL` makes of it:
// {"href": "..."} or {"failure": true}.
import { createInterface } from 'node:readline';

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
for await (const line of lines) {
  if (line === '') {
    continue;
  }
  let answer;
  try {
    answer = { href: new URL(JSON.parse(line)).href };
  } catch {
    answer = { failure: true };
  }
  process.stdout.write(`${JSON.stringify(answer)}\n`);
}
