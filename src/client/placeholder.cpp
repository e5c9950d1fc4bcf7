// Replaced as the client sources land.
