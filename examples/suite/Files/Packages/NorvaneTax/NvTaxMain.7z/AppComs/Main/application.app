<?xml version="1.0" encoding="UTF-8"?>
<!-- The suite's module list, not a product descriptor: the installer skips it. -->
<APPLICATIONS>
  <MODULE code="NT100" main="NvTax.exe"/>
</APPLICATIONS>
