// The picture gallery of the preview: thumbnails of the pictures the preview run wrote.

import { isPictureOf } from './adapter.js';
import { escapeHtml, isolate, plainText } from './html.js';

function gallerySettings(manifest) {
  const proof = manifest.visualProof ?? {};
  const maxShown = Number.isFinite(proof.maxShown) ? Math.max(1, Math.floor(proof.maxShown)) : 8;
  const maxEdge = Number.isFinite(proof.thumbMaxEdge) ? proof.thumbMaxEdge : 240;
  return { proof, maxShown, maxEdge };
}

const fill = (template, values) =>
  Object.entries(values).reduce((out, [key, value]) => out.split(`{${key}}`).join(String(value)), String(template ?? ''));

// `invoke` calls a backend command; a rejection counts as no thumbnails.
export async function loadPictureProof(manifest, model, invoke) {
  const { proof, maxShown, maxEdge } = gallerySettings(manifest);
  const candidates = model.artefactPaths.filter((path) => isPictureOf(path, proof.sourceExtensions));
  if (candidates.length === 0) return { thumbs: [], totalFound: 0, elapsedMs: 0 };
  const started = performance.now();
  let thumbs;
  try {
    thumbs = await invoke('make_thumbnails', { paths: candidates.slice(0, maxShown), maxEdge });
  } catch {
    thumbs = [];
  }
  return {
    thumbs: Array.isArray(thumbs) ? thumbs : [],
    totalFound: candidates.length,
    elapsedMs: performance.now() - started,
  };
}

const dimension = (value) => (Number.isFinite(value) && value >= 0 ? value : 0);

export function renderPictureGallery(manifest, pictureProof) {
  if (!pictureProof || pictureProof.thumbs.length === 0) return '';
  const { proof } = gallerySettings(manifest);
  const total = pictureProof.totalFound;
  const figures = pictureProof.thumbs.map((thumb, at) => {
    const width = dimension(thumb?.width);
    const height = dimension(thumb?.height);
    const ratio = width && height ? `${width} / ${height}` : '1 / 1';
    // An attribute holds no markup: the name is isolated by the Unicode marks.
    const alt = fill(proof.altTemplate, { i: at + 1, total, name: plainText(isolate(thumb?.name ?? '')) });
    return (
      `<figure class="proof-thumb" style="aspect-ratio: ${ratio}">` +
      `<img src="${escapeHtml(thumb?.dataUrl)}" width="${width}" height="${height}" decoding="async" alt="${escapeHtml(alt)}">` +
      `</figure>`
    );
  });
  const hidden = total - pictureProof.thumbs.length;
  const more = hidden > 0 ? `<p class="proof-more">${escapeHtml(fill(proof.moreTemplate, { n: hidden }))}</p>` : '';
  return (
    `<div class="proof-block"><h3>${escapeHtml(proof.title)}</h3>` +
    `<p class="proof-intro">${escapeHtml(proof.intro)}</p>` +
    `<div class="proof-gallery" role="group" aria-label="${escapeHtml(proof.title)}">${figures.join('')}</div>` +
    `${more}</div>`
  );
}
