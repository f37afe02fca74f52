// The page's copy of the product manifest, generated at build time from the backend's
// copy without its development block.
import manifest from 'virtual:product-manifest';

export default manifest;
