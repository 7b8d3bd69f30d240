// The browser benchmark: how long a page waits for its first frame after getUserMedia, over a
// number of opens, and the frame rate it then measures, for whichever camera runs now.
//
//     node bench.mjs --name NAME [--opens 20] [--seconds 5]
//
// Prints one line of figures; browser-bench.sh runs it for the extension and the bare producer.
import { parseArgs } from 'node:util';
import * as b from './browser.mjs';

const { values: options } = parseArgs({
  options: {
    name: { type: 'string', default: 'camera' },
    opens: { type: 'string', default: '20' },
    seconds: { type: 'string', default: '5' },
  },
});

const browser = await b.launchBrowser();
const server = await b.servePage();
try {
  const firstFrames = [];
  let retries = 0;
  for (let open = 0; open < Number(options.opens); open += 1) {
    const { page, opened } = await b.openCameraPage(browser, server.url, { width: 1920, height: 1080 });
    if (opened.error) throw new Error(`open ${open + 1}: ${opened.error} ${opened.message}`);
    firstFrames.push(opened.firstFrameMs);
    retries += opened.retries;
    const last = open + 1 === Number(options.opens);
    const counted = last ? await b.countFrames(page, Number(options.seconds) * 1000) : null;
    await b.closeCameraPage(page);
    if (counted) {
      console.log(`${options.name}: first frame p50 ${b.quantile(firstFrames, 0.5).toFixed(0)} ms, ` +
                  `p95 ${b.quantile(firstFrames, 0.95).toFixed(0)} ms over ${firstFrames.length} opens; ` +
                  `${counted.fps.toFixed(2)} fps over ${counted.seconds.toFixed(1)} s; ` +
                  `${retries} getUserMedia retries`);
    }
  }
} finally {
  await browser.close();
  await server.close();
}
