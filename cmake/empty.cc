// The application library's parts come in as whole archives.
