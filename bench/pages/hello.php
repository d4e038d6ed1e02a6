<?php
echo "Hallo Welt\n";
