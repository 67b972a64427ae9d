// Commands whose screens and regions come with later parts of the page. Each is
// the smallest form that keeps the shell working; the file that brings the real
// command defines it again under the same name (the later definition in file
// order is the one the page runs) and removes its line here.

// The menu bar and its commands.
function closeMenus() {}
function copySelectedOrRows() {}
function showDocumentation() {}
