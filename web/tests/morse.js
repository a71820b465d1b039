// The codes of the characters the page's tests sound, written out by hand
// from the ITU recommendation, and the units of a text as the program sends
// it: 2 units before each character, 1 before each element, a dot 1 and a
// dash 3, 6 for a blank.
'use strict';
const Codes = {
  A: '.-', B: '-...', C: '-.-.', D: '-..', E: '.', F: '..-.', G: '--.', H: '....', I: '..', J: '.---', K: '-.-',
  L: '.-..', M: '--', N: '-.', O: '---', P: '.--.', Q: '--.-', R: '.-.', S: '...', T: '-', U: '..-', V: '...-',
  W: '.--', X: '-..-', Y: '-.--', Z: '--..', 0: '-----', 1: '.----', 2: '..---', 3: '...--', 4: '....-',
  5: '.....', 6: '-....', 7: '--...', 8: '---..', 9: '----.', '?': '..--..', '/': '-..-.', '=': '-...-',
};

// Each edge of the text: { units from the first key-down, on }.
function edgesOf(text) {
  const edges = [];
  let units = 0;
  for (const character of text.toUpperCase()) {
    if (character === ' ') {
      units += 6;
      continue;
    }
    units += 2;
    for (const element of Codes[character]) {
      units += 1;
      edges.push({ units, on: true });
      units += element === '-' ? 3 : 1;
      edges.push({ units, on: false });
    }
  }
  const first = edges[0].units;
  return edges.map((edge) => ({ units: edge.units - first, on: edge.on }));
}

module.exports = { edgesOf };
