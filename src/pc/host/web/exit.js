// The program ends (std::_Exit) on its own thread, a worker: the end is sent
// to the page's thread, which ends the runtime and calls the page's onExit,
// and the worker unwinds as a returning thread does, so that neither thread
// sees an error. (Emscripten's own proc_exit would run the end on the page's
// thread while the worker waits, and then return into _Exit.)
mergeInto(LibraryManager.library, {
  proc_exit__deps: ['$exitOnMainThread'],
  proc_exit__proxy: false,
  proc_exit: function(code) {
    if (ENVIRONMENT_IS_PTHREAD) {
      exitOnMainThread(code);
      throw 'unwind';
    }
    procExit(code);
  },
});
