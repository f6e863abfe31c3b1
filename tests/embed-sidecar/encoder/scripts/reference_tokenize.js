// Tokenises a JSON array of texts with the reference tokenizer.json
// implementation and prints the id lists as JSON.
// Usage: node reference_tokenize.js TOKENIZER_JSON TEXTS_JSON (NODE_PATH names
// the folder where the "tokenizers" package is installed).
const fs = require('fs');
const { Tokenizer } = require('tokenizers');

(async () => {
  const tokenizer = Tokenizer.fromFile(process.argv[2]);
  const texts = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
  const out = [];
  for (const text of texts) {
    const encoding = await tokenizer.encode(text, null, { addSpecialTokens: true });
    out.push(encoding.getIds());
  }
  process.stdout.write(JSON.stringify(out));
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
