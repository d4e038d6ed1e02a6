<?php
// Tells the benchmark whether the answering PHP process runs with OPcache.
$status = function_exists('opcache_get_status') ? opcache_get_status(false) : false;
echo is_array($status) && !empty($status['opcache_enabled']) ? "OPCACHE_ON\n" : "OPCACHE_OFF\n";
