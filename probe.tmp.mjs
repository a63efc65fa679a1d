import { chromium } from 'playwright-core';
const base = ['--headless','--no-sandbox','--disable-gpu','--no-first-run','--disable-background-networking','--disable-component-update','--disable-sync'];
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', args: base });
for (const vp of [{ width: 1280, height: 720 }, null]) {
  const ctx = await b.newContext({ viewport: vp });
  const p = await ctx.newPage();
  const s = await ctx.newCDPSession(p);
  const { windowId, bounds } = await s.send('Browser.getWindowForTarget');
  console.log('bounds', bounds);
  await s.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'fullscreen' } });
  await p.setContent('<body style="height:100%">x</body>');
  await p.evaluate(() => { window.__log = []; window.addEventListener('mousemove', (e) => __log.push([e.screenX - e.clientX, e.screenY - e.clientY, screenX, screenY, outerHeight - innerHeight, innerWidth, innerHeight])); });
  await p.mouse.move(100, 100);
  console.log(JSON.stringify(vp), JSON.stringify(await p.evaluate(() => __log)));
  await ctx.close();
}
await b.close();
