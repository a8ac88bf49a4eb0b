// The bundled example: a tiny app that grows with the runtime.
console.log("hello from Velmoradin");
