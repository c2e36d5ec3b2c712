// Lists and tests the chosen archive with the package; the test reads window.report.
import { open } from '/deded/index.js';

const violations = [];
document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective));

document.getElementById('archive').addEventListener('change', async (event) => {
  try {
    const archive = await open(event.target.files[0], { codePage: 'latin1' });
    const names = [];
    for await (const member of archive.members()) names.push(member.name);
    const first = await (await archive.members().next()).value.bytes();
    const report = await archive.test();
    await archive.close();
    window.report = {
      names,
      firstText: new TextDecoder().decode(first).split('\n')[0],
      statuses: report.results.map((r) => r.status),
      violations,
    };
  } catch (error) {
    window.report = { error: String(error), violations };
  }
});
