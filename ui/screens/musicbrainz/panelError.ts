// What the pages' error slot holds: the properties of its ErrorPanel.
export interface PanelError {
  message: string;
  context: string;
  type: 'info' | 'warning';
  onRetry?: () => unknown;
  href?: string;
}
