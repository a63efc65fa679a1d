// Editor page: for now it only shows which capture it was asked to open.

const placeholder = document.getElementById('placeholder');
const statusLine = document.getElementById('status');

bridge.listen('qelvory:edit', (e) => {
  const path = e.payload && e.payload.path;
  if (!path) return;
  placeholder.textContent = path;
  statusLine.textContent = 'Editing ' + path;
});
