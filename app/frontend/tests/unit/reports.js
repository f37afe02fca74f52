// Small report and answer builders for the adapter and gallery tests.
export const STATUS_STORE =
  'Parsed a Microsoft ONESTORE revision store (.one section file) read-only from the [MS-ONESTORE]/[MS-ONE] open specs; local-only, no upload.';
export const STATUS_TOC =
  'Parsed a Microsoft ONESTORE revision store (.onetoc2 table of contents) read-only from the [MS-ONESTORE]/[MS-ONE] open specs; local-only, no upload.';
export const LIMITS_STORE = [
  'Embedded images, file attachments and ink (handwriting) in this desktop revision-store file are not extracted, and this pass does not detect or list them individually either — so if any are in there, nothing above accounts for them. Extraction works for OneDrive-format sections. Saying so plainly is better than a list you might trust.',
  'Rich formatting (bold/colour/fonts) and exact page/section hierarchy are simplified to readable plain text.',
  'OneNote-for-Windows-10 (UWP) notebooks live in a local cache, not standalone .one files; this tool targets .one section files (OneNote 2016 / desktop and OneDrive-downloaded copies).',
];
export const LIMIT_PASSWORD = 'This section contains password-protected content, which is reported but NEVER decrypted or cracked.';
export const LIMIT_CUT_SHORT =
  'This file is cut short: it holds 8000 bytes but needs at least 22528, so notes stored past its end could not be read.';
export const LIMIT_BAD_REFERENCE =
  'This file is damaged: it is whole at 1326 bytes, but a reference points past the end of the file, to byte 1099511627840, so anything reached only through that reference could not be read.';
export const LIMIT_PACKAGE_ORDER =
  "OneDrive-format sections: page order follows the file's internal storage order, and password-protection markers are not yet detected in this container (nothing is ever decrypted either way).";

export function page(index, title, text = `Text of page ${index}`) {
  return { index, title, text, read_only: false };
}

export function picture(index, ext = 'png') {
  return {
    file_name: `attachment-${String(index).padStart(3, '0')}-preview.${ext}`,
    kind: 'PNG',
    size: 5000,
    sha256: 'a'.repeat(64),
    inline_image: true,
    written_as: 'preview-thumbnail',
    written_bytes: 1200,
  };
}

export function report(fields = {}) {
  return {
    source_path: '/home/ann/Notes/Work.one',
    parser_status: STATUS_STORE,
    file_kind: '.one section file',
    page_count: fields.pages?.length ?? 0,
    objects_seen: 42,
    has_password_protected_content: false,
    recovered_char_count: 0,
    pages: [],
    attachments: [],
    catalogued_objects: [],
    limitations: LIMITS_STORE,
    ...fields,
  };
}

const DIGEST = '0123456789abcdef'.repeat(4);

export function answer(reportValue, fields = {}) {
  return {
    exitCode: 0,
    reportJson: typeof reportValue === 'string' ? reportValue : JSON.stringify(reportValue, null, 2),
    stderr: '',
    stdout: '',
    exportDir: '/data/com.brassmoor.pagefold/preview-staging/exports',
    integrity: { algorithm: 'SHA-256', before: DIGEST, after: DIGEST, verified: true },
    ...fields,
  };
}
