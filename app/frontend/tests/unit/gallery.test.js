import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildPreview } from '../../src/adapter.js';
import { loadPictureProof, renderPictureGallery } from '../../src/gallery.js';
import { manifest } from './manifest.js';
import * as r from './reports.js';

function previewWith(attachments, fields) {
  return buildPreview(manifest, r.answer(r.report({ pages: [r.page(1, 'A')], recovered_char_count: 1, attachments }), fields));
}

const thumb = (path) => ({ sourcePath: path, name: path.split('/').pop(), dataUrl: 'data:image/jpeg;base64,AAAA', width: 240, height: 120 });

test('nine pictures: the first eight are asked for, all nine are counted', async () => {
  const attachments = Array.from({ length: 9 }, (_, i) => r.picture(i + 1, i % 2 ? 'JPG' : 'png'));
  attachments.push({ file_name: 'attachment-010.docx', kind: 'ZIP/Office', size: 10 }, { file_name: '.png', size: 10 });
  const calls = [];
  const proof = await loadPictureProof(manifest, previewWith(attachments), async (command, args) => {
    calls.push([command, args]);
    return args.paths.map(thumb);
  });
  assert.equal(calls.length, 1);
  assert.equal(calls[0][0], 'make_thumbnails');
  assert.equal(calls[0][1].maxEdge, 240);
  assert.deepEqual(
    calls[0][1].paths.map((p) => p.split('/').pop()),
    attachments.slice(0, 8).map((a) => a.file_name),
  );
  assert.equal(proof.totalFound, 9);
  assert.equal(proof.thumbs.length, 8);

  const html = renderPictureGallery(manifest, proof);
  assert.equal(html.match(/<figure /g).length, 8);
  assert.ok(html.includes(`<p class="proof-more">${manifest.visualProof.moreTemplate.replaceAll('{n}', '1')}</p>`));
  assert.match(html, /alt="Picture 8 of 9 recovered from your notes"/);
  assert.match(html, /style="aspect-ratio: 240 \/ 120"/);
});

test('no candidates, no call; a rejected call, no gallery', async () => {
  let called = false;
  const none = await loadPictureProof(manifest, previewWith([r.picture(1)], { exportDir: '' }), async () => {
    called = true;
  });
  assert.equal(called, false);
  assert.deepEqual(none, { thumbs: [], totalFound: 0, elapsedMs: 0 });

  const rejected = await loadPictureProof(manifest, previewWith([r.picture(1)]), async () => {
    throw 'Could not resolve the app folder: No such file or directory';
  });
  assert.equal(rejected.totalFound, 1);
  assert.equal(renderPictureGallery(manifest, rejected), '');
  assert.equal(renderPictureGallery(manifest, null), '');
});

test('a maxShown below one still shows one picture; names and sizes from the backend are escaped and isolated', async () => {
  const shrunk = { ...manifest, visualProof: { ...manifest.visualProof, maxShown: 0, altTemplate: '{name} ({i}/{total})' } };
  const proof = await loadPictureProof(shrunk, previewWith([r.picture(1), r.picture(2)]), async (_, args) => {
    assert.equal(args.paths.length, 1);
    return [{ ...thumb(args.paths[0]), name: '"><script>x</script>{i}', width: 0, height: 'x' }];
  });
  const html = renderPictureGallery(shrunk, proof);
  // The name between the Unicode isolate marks, so it cannot reorder the words around it.
  assert.match(html, /alt="\u2068&quot;&gt;&lt;script&gt;x&lt;\/script&gt;\{i\}\u2069 \(1\/2\)"/);
  assert.match(html, /aspect-ratio: 1 \/ 1/);
  assert.doesNotMatch(html, /<script/);
});
