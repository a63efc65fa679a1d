// A recording proxy for the whole-program tests: forwards every request to the upload server and
// appends each reply body of /upload and /register to a file, so a test learns the tokens that the
// server issued to the program (and can then look for them on disk).
//   node record_proxy.mjs TARGET_URL RECORD_FILE   (prints "proxy on http://127.0.0.1:PORT")
import { appendFileSync } from 'node:fs';
import http from 'node:http';

const [target, recordFile] = process.argv.slice(2);
const to = new URL(target);

const server = http.createServer((req, res) => {
  const up = http.request({ host: to.hostname, port: to.port, method: req.method, path: req.url, headers: req.headers }, (reply) => {
    const chunks = [];
    reply.on('data', (c) => chunks.push(c));
    reply.on('end', () => {
      const body = Buffer.concat(chunks);
      const path = req.url.split('?')[0];
      if (path === '/upload' || path === '/register') {
        appendFileSync(recordFile, JSON.stringify({ method: req.method, path, status: reply.statusCode, body: body.toString('utf8') }) + '\n');
      }
      res.writeHead(reply.statusCode, reply.headers);
      res.end(body);
    });
  });
  up.on('error', (err) => { res.writeHead(502).end(String(err)); });
  req.pipe(up);
});
server.listen(0, '127.0.0.1', () => console.log(`proxy on http://127.0.0.1:${server.address().port}`));
