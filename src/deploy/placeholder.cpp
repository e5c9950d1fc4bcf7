// Replaced as the deployment sources land.
