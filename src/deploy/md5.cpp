// Filled in by the MD5 work.
