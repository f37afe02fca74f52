// What the page shows during development when no development server answers: a canned
// three-page section, so the screens can be looked at without the engine.

export const DEMO_INPUT = '~/Documents/OneNote/Field notes.one';
export const DEMO_EXPORT = '~/Documents/Pagefold export';

const pages = [
  ['Trip planning', 'Train times, the hut booking and the kit list.\nRemember the spare map.'],
  ['Birds seen', 'Dipper by the footbridge, two buzzards over the ridge.'],
  ['Recipes', 'Porridge with oats, salt and a handful of dried apricots.'],
].map(([title, text], at) => ({ index: at + 1, title, text, read_only: false }));

export function demoReport(inputPath) {
  return {
    source_path: inputPath,
    parser_status:
      'Parsed a OneDrive-format OneNote package (.one section file) read-only from the [MS-ONESTORE]/[MS-FSSHTTPB]/[MS-ONE] open specs; local-only, no upload.',
    file_kind: '.one section file',
    page_count: pages.length,
    objects_seen: 214,
    has_password_protected_content: false,
    recovered_char_count: pages.reduce((sum, page) => sum + Array.from(page.text).length, 0),
    pages,
    attachments: [
      {
        file_name: 'attachment-001.pdf',
        kind: 'PDF',
        size: 48213,
        sha256: '0'.repeat(64),
        inline_image: false,
        written_as: 'not-written',
        written_bytes: 0,
      },
    ],
    catalogued_objects: [],
    limitations: [
      'Embedded images and file attachments are extracted when their format is recognised by file signature; anything unrecognised is listed as present-but-not-extracted (never guessed). Ink (handwriting) strokes are noted, not converted to text.',
      'Rich formatting (bold/colour/fonts) and exact page/section hierarchy are simplified to readable plain text.',
      'OneNote-for-Windows-10 (UWP) notebooks live in a local cache, not standalone .one files; this tool targets .one section files (OneNote 2016 / desktop and OneDrive-downloaded copies).',
      'OneDrive-format sections: page order follows the file\'s internal storage order, and password-protection markers are not yet detected in this container (nothing is ever decrypted either way).',
    ],
  };
}

export function demoAnswer(args) {
  const digest = '5eed'.repeat(16);
  return {
    exitCode: 0,
    reportJson: JSON.stringify(demoReport(args.inputPath), null, 2) + '\n',
    stderr: '',
    stdout: '',
    exportDir: args.exportDir ?? '',
    integrity: { algorithm: 'SHA-256', before: digest, after: digest, verified: true },
    // Three pages, the attachment, the index and the notes.
    written: args.exportDir
      ? { files: pages.length + 3, notebook: `${args.exportDir}/index.html`, text: `${args.exportDir}/recovered-notes.txt` }
      : { files: 0, notebook: null, text: null },
  };
}
