// Marks a built-in page as drawn in software, at document creation: nothing has been styled
// or drawn yet, and the root element may not exist yet either, in which case it is marked as
// soon as the parser inserts it.
(() => {
  const mark = () => document.documentElement.classList.add('software-rendering');
  if (document.documentElement) {
    mark();
    return;
  }
  const observer = new MutationObserver(() => {
    if (document.documentElement) {
      observer.disconnect();
      mark();
    }
  });
  observer.observe(document, { childList: true });
})();
