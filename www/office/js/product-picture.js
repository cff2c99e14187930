// A product's picture: shown from the upload folder, replaced by sending the image to the
// product's picture route, which stores it under a name the server derives from the product,
// so that no two products' "image.png" can overwrite each other.

import { el } from './ui.js';

const kVersions = new Map();  // picture names replaced in this session -> a token for a fresh fetch

function pictureUrl(name) {
  const version = kVersions.get(name);
  return `/upload/${encodeURIComponent(name)}${version ? `?v=${version}` : ''}`;
}

// `current` is {product, etag} as the product screen last read it; `adopt(['image'])` takes
// the stored picture into it once stored.
export function pictureSection(ctx, current, adopt) {
  const section = el('section', { class: 'product-picture', 'aria-labelledby': 'product-picture-title' },
                     el('h2', { id: 'product-picture-title' }, 'Picture'));
  const frame = el('div', { class: 'picture-frame' });
  const showPicture = () => {
    const name = current.product.image;
    if (!name) {
      frame.replaceChildren(el('p', {}, 'No picture yet.'));
      return;
    }
    const img = el('img', { src: pictureUrl(name), alt: `Picture of ${current.product.title}`, class: 'picture' });
    img.addEventListener('error', () => img.replaceWith(el('p', {}, 'The picture is missing from the upload folder.')));
    frame.replaceChildren(img);
  };
  showPicture();
  section.append(frame);
  if (!ctx.can('manager')) return section;

  const input = el('input', { type: 'file', id: 'product-picture-file', name: 'picture', accept: 'image/*' });
  const button = el('button', { type: 'submit' }, 'Store the picture');
  const form = el('form', { class: 'picture-form' },
    el('div', { class: 'field' }, el('label', { for: 'product-picture-file' }, 'New picture'), input), button);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const file = input.files[0];
    if (!file) {
      ctx.message('Choose a picture first.', 'error');
      return;
    }
    button.disabled = true;
    try {
      const stored = await storePicture(current.product.id, file);
      kVersions.set(stored.image, Date.now().toString(36));
      await adopt(['image']);
      if (current.product.image !== stored.image) current.product = { ...current.product, image: stored.image };
      showPicture();
      input.value = '';
      ctx.message(`The picture of ${current.product.title} is stored.`);
    } catch (e) {
      ctx.message(`The picture was not stored: ${e.message}`, 'error');
    } finally {
      button.disabled = false;
    }
  });
  section.append(form);
  return section;
}

// Sends the image; answers {image} as the server stored it.
async function storePicture(id, file) {
  const answer = await fetch(`/api/v1/products/${encodeURIComponent(id)}/picture`, {
    method: 'PUT', body: file, credentials: 'same-origin',
    headers: { 'Content-Type': file.type || 'application/octet-stream', 'X-Possum-Request': '1' },
  });
  let json = null;
  try {
    json = await answer.json();
  } catch {
    // an answer without JSON is told by its status
  }
  if (!answer.ok) throw new Error(json?.error ?? `the server answered ${answer.status}`);
  return { image: json.image };
}
